#pragma once
// The dispatcher as trackers and the entry point see it: trackers queue hits
// (as tracker-model copies, built into parameters on the analytics thread) and
// the entry point forwards dispatch control and reads the client id.

#include "Analytics/Tracking/ANLParameters.h"

#include <functional>
#include <memory>
#include <string>

class ANLIdentityStore;
class ANLTracker;
class ANLTrackerModel;

// The tracker of a tracking id, found or made by whoever made the dispatcher;
// null when there is none. The dispatcher sends campaign hits through it.
using ANLTrackerSource = std::function<std::shared_ptr<ANLTracker>(const std::string& trackingId)>;

// Result of one dispatch: nothing to send, sent, or failed.
enum class ANLDispatchOutcome { NoData = 0, Good = 1, Error = 2 };

class ANLDispatchSender {
public:
    virtual ~ANLDispatchSender() = default;

    // Queues a finished hit's parameters.
    virtual void queueDispatch(const ANLParameters& hit) = 0;
    // Takes ownership of a model copy; builds its dictionary and queues it.
    virtual void queueModel(std::shared_ptr<ANLTrackerModel> model) = 0;

    // The store that keeps the client id for tracker models.
    virtual std::shared_ptr<ANLIdentityStore> dataStore() = 0;
    virtual std::string clientId() = 0;
    virtual double dispatchInterval() = 0;
    virtual void setDispatchInterval(double seconds) = 0;
    virtual void dispatch() = 0;
    virtual void dispatchWithCompletionHandler(std::function<void(ANLDispatchOutcome)> handler) = 0;
    // The entry point's opt-out switch, told when it changes and when the dispatcher is made.
    virtual void optOutChanged(bool /*optOut*/) {}
};
