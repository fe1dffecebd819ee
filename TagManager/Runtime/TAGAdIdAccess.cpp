/*
 * Asks the analytics registry on each call and keeps nothing; an access without an identifier also
 * gives empty text.
 */
#include "TagManager/Runtime/TAGAdIdAccess.h"

#include "Analytics/Tracking/ANLAdIdAccess.h"

std::string TAGAdIdAccess::retrieveId() {
    auto access = ANLAdIdAccess::registered();
    return access ? access->retrieveId().value_or("") : std::string();
}

bool TAGAdIdAccess::retrieveTrackingFlag() {
    auto access = ANLAdIdAccess::registered();
    return access && access->retrieveTrackingFlag();
}
