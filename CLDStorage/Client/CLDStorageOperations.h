#pragma once
// The storage service's operations, one row each: the client's method name,
// the operation's name in the definition document, the HTTP method, the
// request URI, the request model class and the result model class
// (CLDStorageNoOutput where the operation has none). CLDStorage declares and
// defines one method per row from this table, and lists the rows at run time.
//
// "CopyObject" is offered as replicateObject; "UploadPartCopy" keeps its name.

#define CLD_STORAGE_OPERATIONS(X)                                                                            \
    X(abortMultipartUpload, "AbortMultipartUpload", DELETE, "/{Bucket}/{Key+}",                              \
      CLDStorageAbortMultipartUploadRequest, CLDStorageAbortMultipartUploadOutput)                           \
    X(completeMultipartUpload, "CompleteMultipartUpload", POST, "/{Bucket}/{Key+}",                          \
      CLDStorageCompleteMultipartUploadRequest, CLDStorageCompleteMultipartUploadOutput)                     \
    X(createBucket, "CreateBucket", PUT, "/{Bucket}", CLDStorageCreateBucketRequest,                         \
      CLDStorageCreateBucketOutput)                                                                          \
    X(createMultipartUpload, "CreateMultipartUpload", POST, "/{Bucket}/{Key+}?uploads",                      \
      CLDStorageCreateMultipartUploadRequest, CLDStorageCreateMultipartUploadOutput)                         \
    X(deleteBucket, "DeleteBucket", DELETE, "/{Bucket}", CLDStorageDeleteBucketRequest, CLDStorageNoOutput)  \
    X(deleteBucketCors, "DeleteBucketCors", DELETE, "/{Bucket}?cors", CLDStorageDeleteBucketCorsRequest,     \
      CLDStorageNoOutput)                                                                                    \
    X(deleteBucketLifecycle, "DeleteBucketLifecycle", DELETE, "/{Bucket}?lifecycle",                         \
      CLDStorageDeleteBucketLifecycleRequest, CLDStorageNoOutput)                                            \
    X(deleteBucketPolicy, "DeleteBucketPolicy", DELETE, "/{Bucket}?policy",                                  \
      CLDStorageDeleteBucketPolicyRequest, CLDStorageNoOutput)                                               \
    X(deleteBucketReplication, "DeleteBucketReplication", DELETE, "/{Bucket}?replication",                   \
      CLDStorageDeleteBucketReplicationRequest, CLDStorageNoOutput)                                          \
    X(deleteBucketTagging, "DeleteBucketTagging", DELETE, "/{Bucket}?tagging",                               \
      CLDStorageDeleteBucketTaggingRequest, CLDStorageNoOutput)                                              \
    X(deleteBucketWebsite, "DeleteBucketWebsite", DELETE, "/{Bucket}?website",                               \
      CLDStorageDeleteBucketWebsiteRequest, CLDStorageNoOutput)                                              \
    X(deleteObject, "DeleteObject", DELETE, "/{Bucket}/{Key+}", CLDStorageDeleteObjectRequest,               \
      CLDStorageDeleteObjectOutput)                                                                          \
    X(deleteObjects, "DeleteObjects", POST, "/{Bucket}?delete", CLDStorageDeleteObjectsRequest,              \
      CLDStorageDeleteObjectsOutput)                                                                         \
    X(getBucketAcl, "GetBucketAcl", GET, "/{Bucket}?acl", CLDStorageGetBucketAclRequest,                     \
      CLDStorageGetBucketAclOutput)                                                                          \
    X(getBucketCors, "GetBucketCors", GET, "/{Bucket}?cors", CLDStorageGetBucketCorsRequest,                 \
      CLDStorageGetBucketCorsOutput)                                                                         \
    X(getBucketLifecycle, "GetBucketLifecycle", GET, "/{Bucket}?lifecycle",                                  \
      CLDStorageGetBucketLifecycleRequest, CLDStorageGetBucketLifecycleOutput)                               \
    X(getBucketLifecycleConfiguration, "GetBucketLifecycleConfiguration", GET, "/{Bucket}?lifecycle",        \
      CLDStorageGetBucketLifecycleConfigurationRequest, CLDStorageGetBucketLifecycleConfigurationOutput)     \
    X(getBucketLocation, "GetBucketLocation", GET, "/{Bucket}?location", CLDStorageGetBucketLocationRequest, \
      CLDStorageGetBucketLocationOutput)                                                                     \
    X(getBucketLogging, "GetBucketLogging", GET, "/{Bucket}?logging", CLDStorageGetBucketLoggingRequest,     \
      CLDStorageGetBucketLoggingOutput)                                                                      \
    X(getBucketNotification, "GetBucketNotification", GET, "/{Bucket}?notification",                         \
      CLDStorageGetBucketNotificationConfigurationRequest, CLDStorageNotificationConfigurationDeprecated)    \
    X(getBucketNotificationConfiguration, "GetBucketNotificationConfiguration", GET,                         \
      "/{Bucket}?notification", CLDStorageGetBucketNotificationConfigurationRequest,                         \
      CLDStorageNotificationConfiguration)                                                                   \
    X(getBucketPolicy, "GetBucketPolicy", GET, "/{Bucket}?policy", CLDStorageGetBucketPolicyRequest,         \
      CLDStorageGetBucketPolicyOutput)                                                                       \
    X(getBucketReplication, "GetBucketReplication", GET, "/{Bucket}?replication",                            \
      CLDStorageGetBucketReplicationRequest, CLDStorageGetBucketReplicationOutput)                           \
    X(getBucketRequestPayment, "GetBucketRequestPayment", GET, "/{Bucket}?requestPayment",                   \
      CLDStorageGetBucketRequestPaymentRequest, CLDStorageGetBucketRequestPaymentOutput)                     \
    X(getBucketTagging, "GetBucketTagging", GET, "/{Bucket}?tagging", CLDStorageGetBucketTaggingRequest,     \
      CLDStorageGetBucketTaggingOutput)                                                                      \
    X(getBucketVersioning, "GetBucketVersioning", GET, "/{Bucket}?versioning",                               \
      CLDStorageGetBucketVersioningRequest, CLDStorageGetBucketVersioningOutput)                             \
    X(getBucketWebsite, "GetBucketWebsite", GET, "/{Bucket}?website", CLDStorageGetBucketWebsiteRequest,     \
      CLDStorageGetBucketWebsiteOutput)                                                                      \
    X(getObject, "GetObject", GET, "/{Bucket}/{Key+}", CLDStorageGetObjectRequest,                           \
      CLDStorageGetObjectOutput)                                                                             \
    X(getObjectAcl, "GetObjectAcl", GET, "/{Bucket}/{Key+}?acl", CLDStorageGetObjectAclRequest,              \
      CLDStorageGetObjectAclOutput)                                                                          \
    X(getObjectTorrent, "GetObjectTorrent", GET, "/{Bucket}/{Key+}?torrent",                                 \
      CLDStorageGetObjectTorrentRequest, CLDStorageGetObjectTorrentOutput)                                   \
    X(headBucket, "HeadBucket", HEAD, "/{Bucket}", CLDStorageHeadBucketRequest, CLDStorageNoOutput)          \
    X(headObject, "HeadObject", HEAD, "/{Bucket}/{Key+}", CLDStorageHeadObjectRequest,                       \
      CLDStorageHeadObjectOutput)                                                                            \
    X(listBuckets, "ListBuckets", GET, "/", CLDRequest, CLDStorageListBucketsOutput)                         \
    X(listMultipartUploads, "ListMultipartUploads", GET, "/{Bucket}?uploads",                                \
      CLDStorageListMultipartUploadsRequest, CLDStorageListMultipartUploadsOutput)                           \
    X(listObjectVersions, "ListObjectVersions", GET, "/{Bucket}?versions",                                   \
      CLDStorageListObjectVersionsRequest, CLDStorageListObjectVersionsOutput)                               \
    X(listObjects, "ListObjects", GET, "/{Bucket}", CLDStorageListObjectsRequest,                            \
      CLDStorageListObjectsOutput)                                                                           \
    X(listParts, "ListParts", GET, "/{Bucket}/{Key+}", CLDStorageListPartsRequest,                           \
      CLDStorageListPartsOutput)                                                                             \
    X(putBucketAcl, "PutBucketAcl", PUT, "/{Bucket}?acl", CLDStoragePutBucketAclRequest, CLDStorageNoOutput) \
    X(putBucketCors, "PutBucketCors", PUT, "/{Bucket}?cors", CLDStoragePutBucketCorsRequest,                 \
      CLDStorageNoOutput)                                                                                    \
    X(putBucketLifecycle, "PutBucketLifecycle", PUT, "/{Bucket}?lifecycle",                                  \
      CLDStoragePutBucketLifecycleRequest, CLDStorageNoOutput)                                               \
    X(putBucketLifecycleConfiguration, "PutBucketLifecycleConfiguration", PUT, "/{Bucket}?lifecycle",        \
      CLDStoragePutBucketLifecycleConfigurationRequest, CLDStorageNoOutput)                                  \
    X(putBucketLogging, "PutBucketLogging", PUT, "/{Bucket}?logging", CLDStoragePutBucketLoggingRequest,     \
      CLDStorageNoOutput)                                                                                    \
    X(putBucketNotification, "PutBucketNotification", PUT, "/{Bucket}?notification",                         \
      CLDStoragePutBucketNotificationRequest, CLDStorageNoOutput)                                            \
    X(putBucketNotificationConfiguration, "PutBucketNotificationConfiguration", PUT,                         \
      "/{Bucket}?notification", CLDStoragePutBucketNotificationConfigurationRequest, CLDStorageNoOutput)     \
    X(putBucketPolicy, "PutBucketPolicy", PUT, "/{Bucket}?policy", CLDStoragePutBucketPolicyRequest,         \
      CLDStorageNoOutput)                                                                                    \
    X(putBucketReplication, "PutBucketReplication", PUT, "/{Bucket}?replication",                            \
      CLDStoragePutBucketReplicationRequest, CLDStorageNoOutput)                                             \
    X(putBucketRequestPayment, "PutBucketRequestPayment", PUT, "/{Bucket}?requestPayment",                   \
      CLDStoragePutBucketRequestPaymentRequest, CLDStorageNoOutput)                                          \
    X(putBucketTagging, "PutBucketTagging", PUT, "/{Bucket}?tagging", CLDStoragePutBucketTaggingRequest,     \
      CLDStorageNoOutput)                                                                                    \
    X(putBucketVersioning, "PutBucketVersioning", PUT, "/{Bucket}?versioning",                               \
      CLDStoragePutBucketVersioningRequest, CLDStorageNoOutput)                                              \
    X(putBucketWebsite, "PutBucketWebsite", PUT, "/{Bucket}?website", CLDStoragePutBucketWebsiteRequest,     \
      CLDStorageNoOutput)                                                                                    \
    X(putObject, "PutObject", PUT, "/{Bucket}/{Key+}", CLDStoragePutObjectRequest,                           \
      CLDStoragePutObjectOutput)                                                                             \
    X(putObjectAcl, "PutObjectAcl", PUT, "/{Bucket}/{Key+}?acl", CLDStoragePutObjectAclRequest,              \
      CLDStoragePutObjectAclOutput)                                                                          \
    X(replicateObject, "CopyObject", PUT, "/{Bucket}/{Key+}", CLDStorageReplicateObjectRequest,              \
      CLDStorageReplicateObjectOutput)                                                                       \
    X(restoreObject, "RestoreObject", POST, "/{Bucket}/{Key+}?restore", CLDStorageRestoreObjectRequest,      \
      CLDStorageRestoreObjectOutput)                                                                         \
    X(uploadPart, "UploadPart", PUT, "/{Bucket}/{Key+}", CLDStorageUploadPartRequest,                        \
      CLDStorageUploadPartOutput)                                                                            \
    X(uploadPartCopy, "UploadPartCopy", PUT, "/{Bucket}/{Key+}", CLDStorageUploadPartCopyRequest,            \
      CLDStorageUploadPartCopyOutput)
