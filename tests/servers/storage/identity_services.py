"""The identity service (JSON protocol 1.1) and the security-token service
(query protocol, XML answers) of the local cloud, served by storage_server.py
on their own hosts: "persona-identity.<region>.<domain>" and "sts.<domain>".

Identity service: POST "/" with "X-Cld-Target: CLDPersonaIdentityService.<Op>"
and a JSON object body.
  GetId {IdentityPoolId, Logins?, AccountId?} -> {IdentityId}. Without logins
      every call makes a new unauthenticated identity (when the pool allows
      them); with logins the identity of those logins (the same each time).
  GetOpenIdToken {IdentityId, Logins?} -> {IdentityId, Token}
  GetCredentialsForIdentity {IdentityId, Logins?} -> {IdentityId, Credentials:
      {AccessKeyId, SecretKey, SessionToken, Expiration (seconds since 1970)}}
  Errors: status and {"__type": "CLDPersonaIdentityService#<Name>", "message"}:
      ResourceNotFoundException 404 (unknown pool or identity),
      NotAuthorizedException 403 (a login token not accepted, logins that do
      not belong to the identity, unauthenticated access to a pool that has
      none), InvalidParameterException 400, and anything a fault names.
  A login token is accepted when it starts with "valid-".

Security-token service: POST "/" with a form body (Action, Version
"2011-06-15", parameters).
  AssumeRoleWithWebIdentity {RoleArn, RoleSessionName, WebIdentityToken,
      ProviderId?, DurationSeconds?} (may be unsigned): the token must be one
      this service's identity side issued, or start with "web-".
  AssumeRole {RoleArn, RoleSessionName, DurationSeconds?} and GetSessionToken
      {DurationSeconds?}: signed with a known key.
  Success: <OpResponse><OpResult>...<Credentials>{AccessKeyId, SecretAccessKey,
      SessionToken, Expiration (yyyy-mm-ddThh:mm:ssZ)}</Credentials>...
      </OpResult><ResponseMetadata/></OpResponse>.
  Errors: <ErrorResponse><Error><Type/><Code/><Message/></Error><RequestId/>
      </ErrorResponse>: MissingAuthenticationToken 403 (unsigned where a
      signature is needed), InvalidIdentityToken 400, ValidationError 400,
      and anything a fault names.

A fault with "action": "omit-credential" and "member": name (either service)
answers with the issued credentials lacking that member; "blank-credential"
answers that member as "value" (three spaces when not given) instead.

Both check a signature when the request carries one (header form: the path
is encoded once more as received), and accept unsigned calls only where
named above. Issued credentials are accepted by every service of the server
until they expire (then "ExpiredToken"), always with their session token.
"""
import json, time, uuid
from urllib.parse import parse_qs

JSON_TYPE = "application/x-cld-json-1.1"
TARGET_PREFIX = "CLDPersonaIdentityService."
STS_NAMESPACE = "https://sts.cloud.test/doc/2011-06-15/"
CREDENTIAL_LIFETIME = 3600
UNSIGNED_IDENTITY = {"GetId", "GetOpenIdToken", "GetCredentialsForIdentity"}
UNSIGNED_STS = {"AssumeRoleWithWebIdentity"}
MAX_JSON_BODY = 1 << 20


class ServiceError(Exception):
    def __init__(self, status, name, message):
        super().__init__(message)
        self.status, self.name, self.message = status, name, message


class Identities:
    """Pools, identities, tokens and issued credentials (under state.lock)."""

    def __init__(self):
        self.reset()

    def reset(self):
        # pool id -> {"unauthenticated": bool}
        self.pools = {"us-east-1:00000000-0000-4000-8000-000000000001": {"unauthenticated": True}}
        self.identities = {}      # identity id -> {"pool", "logins": {provider: token} or None}
        self.by_logins = {}       # (pool, frozenset of logins) -> identity id
        self.open_id_tokens = {}  # token -> identity id


def is_valid_login(token):
    return isinstance(token, str) and token.startswith("valid-")


def issue_credentials(state, now, lifetime=CREDENTIAL_LIFETIME):
    access_key = "CLDTEMP" + uuid.uuid4().hex[:13].upper()
    secret = uuid.uuid4().hex + uuid.uuid4().hex[:8]
    token = "session-" + uuid.uuid4().hex + uuid.uuid4().hex
    with state.lock:
        expires = int(now) + lifetime if state.credentials_expiry is None else state.credentials_expiry
        state.keys[access_key] = secret
        state.sessions[access_key] = {"token": token, "expires": expires}
    return access_key, secret, token, expires


# ---------------------------------------------------------------- identity service

def altered(credentials, fault):
    """The issued credentials as a fault answers them (see the top)."""
    action = fault.get("action") if fault else None
    if action == "omit-credential":
        credentials.pop(fault.get("member"), None)
    elif action == "blank-credential" and fault.get("member") in credentials:
        credentials[fault.get("member")] = fault.get("value", "   ")
    return credentials


def identity_operation(state, operation, request, now, fault=None):
    ids = state.identities
    if operation == "GetId":
        pool = request.get("IdentityPoolId")
        logins = request.get("Logins") or None
        if not isinstance(pool, str):
            raise ServiceError(400, "InvalidParameterException", "IdentityPoolId is required.")
        with state.lock:
            settings = ids.pools.get(pool)
        if settings is None:
            raise ServiceError(404, "ResourceNotFoundException", "IdentityPool '%s' not found." % pool)
        if logins is None:
            if not settings["unauthenticated"]:
                raise ServiceError(403, "NotAuthorizedException", "Unauthenticated access is not supported for this identity pool.")
            identity = "us-east-1:" + str(uuid.uuid4())
            with state.lock:
                ids.identities[identity] = {"pool": pool, "logins": None}
            return {"IdentityId": identity}
        check_logins(logins)
        key = (pool, frozenset(logins.items()))
        with state.lock:
            identity = ids.by_logins.get(key)
            if identity is None:
                identity = "us-east-1:" + str(uuid.uuid4())
                ids.by_logins[key] = identity
                ids.identities[identity] = {"pool": pool, "logins": dict(logins)}
        return {"IdentityId": identity}
    if operation in ("GetOpenIdToken", "GetCredentialsForIdentity"):
        identity = request.get("IdentityId")
        logins = request.get("Logins") or None
        with state.lock:
            record = ids.identities.get(identity)
        if record is None:
            raise ServiceError(404, "ResourceNotFoundException", "Identity '%s' not found." % identity)
        if record["logins"] is not None:
            if logins is None:
                raise ServiceError(403, "NotAuthorizedException", "Logins are required for this identity.")
            check_logins(logins)
            if any(record["logins"].get(provider) != token for provider, token in logins.items()):
                raise ServiceError(403, "NotAuthorizedException", "These logins do not belong to this identity.")
        elif logins is not None:
            check_logins(logins)
        if operation == "GetOpenIdToken":
            token = "openid-" + uuid.uuid4().hex
            with state.lock:
                ids.open_id_tokens[token] = identity
            return {"IdentityId": identity, "Token": token}
        access_key, secret, token, expires = issue_credentials(state, now)
        credentials = altered({"AccessKeyId": access_key, "SecretKey": secret, "SessionToken": token, "Expiration": expires}, fault)
        return {"IdentityId": identity, "Credentials": credentials}
    raise ServiceError(400, "UnknownOperationException", "Unknown operation %s." % operation)


def check_logins(logins):
    if not isinstance(logins, dict) or len(logins) > 10:
        raise ServiceError(400, "InvalidParameterException", "Logins must be a map of at most 10 entries.")
    for provider, token in logins.items():
        if not is_valid_login(token):
            raise ServiceError(403, "NotAuthorizedException", "Invalid login token for %s." % provider)


# ---------------------------------------------------------------- token service

def sts_operation(state, action, form, signed, now, xml_escape, fault=None):
    def one(name, required=True):
        values = form.get(name)
        if not values:
            if required:
                raise ServiceError(400, "ValidationError", "%s is required." % name)
            return None
        return values[0]

    if action not in ("AssumeRoleWithWebIdentity", "AssumeRole", "GetSessionToken"):
        raise ServiceError(400, "InvalidAction", "Could not find operation %s." % action)
    if action not in UNSIGNED_STS and not signed:
        raise ServiceError(403, "MissingAuthenticationToken", "Request is missing Authentication Token.")
    if one("Version") != "2011-06-15":
        raise ServiceError(400, "InvalidParameterValue", "Version must be 2011-06-15.")
    duration = one("DurationSeconds", False)
    lifetime = int(duration) if duration and duration.isdigit() else CREDENTIAL_LIFETIME
    extra = {}
    if action == "AssumeRoleWithWebIdentity":
        role, session, token = one("RoleArn"), one("RoleSessionName"), one("WebIdentityToken")
        with state.lock:
            issued = state.identities.open_id_tokens.get(token)
        if issued is None and not token.startswith("web-"):
            raise ServiceError(400, "InvalidIdentityToken", "The web identity token is not valid.")
        extra = {"SubjectFromWebIdentityToken": issued or token[4:], "Provider": one("ProviderId", False) or "local",
                 "AssumedRoleUser": {"Arn": role + "/" + session, "AssumedRoleId": "AROA" + uuid.uuid4().hex[:12].upper()},
                 "Audience": "walkie-talkie"}
    elif action == "AssumeRole":
        role, session = one("RoleArn"), one("RoleSessionName")
        extra = {"AssumedRoleUser": {"Arn": role + "/" + session, "AssumedRoleId": "AROA" + uuid.uuid4().hex[:12].upper()},
                 "PackedPolicySize": "6"}
    access_key, secret, token, expires = issue_credentials(state, now, lifetime)
    credentials = altered({"AccessKeyId": access_key, "SecretAccessKey": secret, "SessionToken": token,
                           "Expiration": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(expires))}, fault)
    return result_document(action, dict(extra, Credentials=credentials), xml_escape)


def to_xml(value, escape):
    if isinstance(value, dict):
        return "".join("<%s>%s</%s>" % (name, to_xml(inner, escape), name) for name, inner in value.items())
    return escape(str(value))


def result_document(action, members, xml_escape):
    return ('<%sResponse xmlns="%s"><%sResult>%s</%sResult><ResponseMetadata><RequestId>%s</RequestId></ResponseMetadata></%sResponse>'
            % (action, STS_NAMESPACE, action, to_xml(members, xml_escape), action, uuid.uuid4(), action)).encode()


def error_document(error, xml_escape):
    kind = "Receiver" if error.status >= 500 else "Sender"
    return ('<ErrorResponse xmlns="%s"><Error><Type>%s</Type><Code>%s</Code><Message>%s</Message></Error><RequestId>%s</RequestId></ErrorResponse>'
            % (STS_NAMESPACE, kind, xml_escape(error.name), xml_escape(error.message), uuid.uuid4())).encode()


# ---------------------------------------------------------------- dispatch

def serve(handler, state, service, raw_path, raw_query, entry, Rejection, xml_escape):
    """service: "sts" or "persona-identity". handler: the request handler
    (send, headers, read_body, verify, command); Rejection: the signature
    checks' exception; raises nothing."""
    is_sts = service == "sts"
    try:
        body = handler.read_body()
        if handler.command != "POST" or raw_path not in ("", "/"):
            raise ServiceError(400, "InvalidRequest", "Every call is a POST to /.")
        if is_sts:
            form = parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
            operation = (form.get("Action") or [""])[0]
        else:
            target = handler.headers.get("X-Cld-Target", "")
            if not target.startswith(TARGET_PREFIX):
                raise ServiceError(400, "UnknownOperationException", "X-Cld-Target names no operation of this service.")
            operation = target[len(TARGET_PREFIX):]
            if not handler.headers.get("Content-Type", "").startswith(JSON_TYPE):
                raise ServiceError(400, "SerializationException", "The content type must be %s." % JSON_TYPE)
        entry["operation"] = operation
        fault = state.take_fault(operation)
        if fault:
            entry["fault"] = fault.get("action")
            if fault.get("action") == "delay":
                time.sleep(min(float(fault.get("seconds", 0.5)), 30))
            elif fault.get("action") == "service-error":
                raise ServiceError(int(fault.get("status", 400)), fault.get("code", "InternalErrorException"), "Injected failure.")
        signed = handler.headers.get("Authorization") is not None
        if signed:
            handler.verify(raw_path, raw_query, body, entry)
        else:
            entry["signature"] = "anonymous"
            if operation not in (UNSIGNED_STS if is_sts else UNSIGNED_IDENTITY):
                raise ServiceError(403, "MissingAuthenticationToken", "Request is missing Authentication Token.")
        if is_sts:
            answer = sts_operation(state, operation, form, signed, state.now(), xml_escape, fault)
            entry["status"] = 200
            return handler.send(200, answer, "text/xml")
        if len(body) > MAX_JSON_BODY:
            raise ServiceError(400, "SerializationException", "The body is too large.")
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            raise ServiceError(400, "SerializationException", "The body is not JSON.")
        if not isinstance(request, dict):
            raise ServiceError(400, "SerializationException", "The body is not a JSON object.")
        answer = identity_operation(state, operation, request, state.now(), fault)
        entry["status"] = 200
        return handler.send(200, json.dumps(answer).encode(), JSON_TYPE)
    except Rejection as rejection:
        error = ServiceError(rejection.status, rejection.code, rejection.message)
    except ServiceError as failure:
        error = failure
    entry["status"], entry["error"] = error.status, error.name
    if is_sts:
        handler.send(error.status, error_document(error, xml_escape), "text/xml")
    else:
        document = {"__type": "CLDPersonaIdentityService#" + error.name, "message": error.message}
        handler.send(error.status, json.dumps(document).encode(), JSON_TYPE)
