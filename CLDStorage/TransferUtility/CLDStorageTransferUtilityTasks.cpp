/*
 * Holds the state behind one transfer: the expression's query parameters and callbacks, and the
 * task's link to its session task. Parameters gather in a dictionary made on first use and are
 * copied into the pre-signed URL request by assignRequestParameters(). Handlers and task fields
 * are copied in and out under a lock, so a caller works on its own copy after the lock is
 * released. clear() cuts a task loose from its session task and expression, after which cancel(),
 * resume() and suspend() have no effect.
 */
#include "CLDStorage/TransferUtility/CLDStorageTransferUtilityTasks.h"

using platform::Value;

void CLDStorageTransferUtilityExpression::setValueForRequestParameter(const std::optional<std::string>& value,
                                                                      const std::string& name) {
    // The const reference still leads to the expression's own dictionary, so this set() shows up
    // in what assignRequestParameters() copies later. No value is stored as null, while an empty
    // string is stored as a string.
    internalRequestParameters().set(Value(name), value ? Value(*value) : Value::null());
}

const Value& CLDStorageTransferUtilityExpression::internalRequestParameters() {
    // Also replaces a non-dictionary given to setInternalRequestParameters(), whose value is then
    // lost.
    if (!parameters_.isDictionary())
        parameters_ = Value::makeDictionary();
    return parameters_;
}

Value CLDStorageTransferUtilityExpression::requestParameters() const {
    // Unlike internalRequestParameters(), this leaves an unset parameters_ as it is and returns a
    // fresh dictionary.
    return parameters_.isDictionary() ? parameters_.deepCopy() : Value::makeDictionary();
}

void CLDStorageTransferUtilityExpression::assignRequestParameters(
    CLDStorageGetPreSignedURLRequest& request) const {
    const auto parameters = parameters_.asDictionary();
    if (!parameters)
        return;
    for (const auto& [name, value] : *parameters)
        request.internalRequestParameters().set(name, value);
}

CLDStorageTransferUtilityUploadCompletionHandlerBlock
CLDStorageTransferUtilityUploadExpression::completionHandler() const {
    platform::MutexLock lock(handlerMutex_);
    return completionHandler_;
}

void CLDStorageTransferUtilityUploadExpression::setCompletionHandler(
    CLDStorageTransferUtilityUploadCompletionHandlerBlock handler) {
    platform::MutexLock lock(handlerMutex_);
    completionHandler_ = std::move(handler);
}

CLDStorageTransferUtilityDownloadCompletionHandlerBlock
CLDStorageTransferUtilityDownloadExpression::completionHandler() const {
    platform::MutexLock lock(handlerMutex_);
    return completionHandler_;
}

void CLDStorageTransferUtilityDownloadExpression::setCompletionHandler(
    CLDStorageTransferUtilityDownloadCompletionHandlerBlock handler) {
    platform::MutexLock lock(handlerMutex_);
    completionHandler_ = std::move(handler);
}

uint64_t CLDStorageTransferUtilityTask::taskIdentifier() const {
    // The local copy keeps the session task alive even if clear() runs on another thread between
    // the test and the call.
    const auto task = sessionTask();
    return task ? task->taskIdentifier() : 0;
}

void CLDStorageTransferUtilityTask::cancel() {
    if (const auto task = sessionTask())
        task->cancel();
}

void CLDStorageTransferUtilityTask::resume() {
    if (const auto task = sessionTask())
        task->resume();
}

void CLDStorageTransferUtilityTask::suspend() {
    if (const auto task = sessionTask())
        task->suspend();
}

// Plain guarded accessors.
#define CLD_TRANSFER_TASK_ACCESSORS(Type, getter, setter, field)                                             \
    Type CLDStorageTransferUtilityTask::getter() const {                                                     \
        platform::MutexLock lock(mutex_);                                                                        \
        return field;                                                                                        \
    }                                                                                                        \
    void CLDStorageTransferUtilityTask::setter(Type value) {                                                 \
        platform::MutexLock lock(mutex_);                                                                        \
        field = std::move(value);                                                                            \
    }
CLD_TRANSFER_TASK_ACCESSORS(std::optional<std::string>, bucket, setBucket, bucket_)
CLD_TRANSFER_TASK_ACCESSORS(std::optional<std::string>, key, setKey, key_)
CLD_TRANSFER_TASK_ACCESSORS(CLDStorageTransferUtilityTask::SessionTaskPtr, sessionTask, setSessionTask,
                            sessionTask_)
CLD_TRANSFER_TASK_ACCESSORS(std::optional<platform::Data>, data, setData, data_)
CLD_TRANSFER_TASK_ACCESSORS(std::optional<std::string>, location, setLocation, location_)
CLD_TRANSFER_TASK_ACCESSORS(platform::ErrorPtr, error, setError, error_)
#undef CLD_TRANSFER_TASK_ACCESSORS

void CLDStorageTransferUtilityTask::clear() {
    platform::MutexLock lock(mutex_);
    // One lock covers all five resets, so no accessor runs in the middle of them. Dropping the
    // expression also releases its callbacks and what they captured, which breaks a cycle when a
    // callback holds this very task.
    location_.reset();
    data_.reset();
    error_.reset();
    expression_.reset();
    sessionTask_.reset();
}

std::shared_ptr<CLDStorageTransferUtilityExpression> CLDStorageTransferUtilityTask::expressionOrMake(
    const std::function<std::shared_ptr<CLDStorageTransferUtilityExpression>()>& make) {
    platform::MutexLock lock(mutex_);
    // Testing and making under one lock gives two threads that read at once the same expression.
    // `make` therefore runs with the task's lock held.
    if (!expression_)
        expression_ = make();
    return expression_;
}

void CLDStorageTransferUtilityTask::setExpressionObject(
    std::shared_ptr<CLDStorageTransferUtilityExpression> expression) {
    platform::MutexLock lock(mutex_);
    expression_ = std::move(expression);
}
