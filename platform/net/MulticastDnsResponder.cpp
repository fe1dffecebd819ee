/*
 * Speaks multicast DNS for this process: it claims a host name and service names by probing,
 * announces and answers for them, and browses and resolves what is announced on the link. Packets
 * enter through handlePacket and time through handleTimers; both work on the phases, the cache and
 * the interest counts, then end in flushNotifications, which runs the user callbacks. Nothing here
 * waits or reads a clock: steps store the time of their next action, and nextDeadline gives the
 * earliest, at which the owner calls handleTimers. The host name has to be settled before services
 * pointing at it are announced.
 */
#include "platform/net/MulticastDnsResponder.h"

#include "platform/foundation/Clock.h"

#include <algorithm>
#include <iterator>

namespace platform::mdns {

using dns::Message;
using dns::Name;
using dns::ResourceRecord;

namespace {

// With three probes a name that nobody contests is probed at 0, 250 and 500 ms and may be
// announced from 750 ms on.
constexpr int64_t kProbeInterval = 250 * Clock::kNanosPerMillisecond;
constexpr int64_t kSharedAnswerMinDelay = 20 * Clock::kNanosPerMillisecond;
constexpr int64_t kSharedAnswerMaxDelay = 120 * Clock::kNanosPerMillisecond;
constexpr int kProbeCount = 3;
constexpr int kAnnouncementCount = 2;
constexpr int64_t kLostTiebreakDelay = Clock::kNanosPerSecond;
constexpr int64_t kMaxQueryInterval = 3600 * Clock::kNanosPerSecond;
constexpr int kMaxRenames = 100;
constexpr uint32_t kLegacyUnicastTtl = 10;

// Text that does not parse yields an empty Name and no error; browse and resolve go on with that
// empty name.
Name mustParse(const std::string& text) { return Name::parse(text).value_or(Name()); }

const Name& servicesEnumerationName() {
    static const Name name = mustParse("_services._dns-sd._udp.local.");
    return name;
}

// Lexicographic order used to settle simultaneous probes: class, then type, then data.
int compareRecords(const ResourceRecord& a, const ResourceRecord& b) {
    if (a.klass != b.klass) return a.klass < b.klass ? -1 : 1;
    if (a.type != b.type) return a.type < b.type ? -1 : 1;
    const auto da = a.canonicalData();
    const auto db = b.canonicalData();
    if (da == db) return 0;
    // The bytes differ here, so a false from the comparison means that a is the greater. A prefix
    // sorts first: {1, 2} comes before {1, 2, 0}.
    return std::lexicographical_compare(da.begin(), da.end(), db.begin(), db.end()) ? -1 : 1;
}

// <0 when `ours` loses to `theirs`, 0 on a tie, >0 when ours wins.
int compareRecordSets(std::vector<ResourceRecord> ours, std::vector<ResourceRecord> theirs) {
    auto less = [](const ResourceRecord& a, const ResourceRecord& b) { return compareRecords(a, b) < 0; };
    // Both lists are copies, so the caller's order is left alone. Sorting makes the outcome
    // independent of the order the records came in, and both hosts reach the same verdict.
    std::sort(ours.begin(), ours.end(), less);
    std::sort(theirs.begin(), theirs.end(), less);
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        const int c = compareRecords(ours[i], theirs[i]);
        if (c != 0) return c;
    }
    // One list is the start of the other, and the longer one wins: a TXT and an SRV beat an
    // identical TXT alone.
    if (ours.size() == theirs.size()) return 0;
    return ours.size() > theirs.size() ? 1 : -1;
}

} // namespace

// One published service, kept under its id while its name may change. Depending on the phase,
// nextAction is the time of the next probe, the end of the wait after the last one, or the next
// announcement; once Established it is not looked at.
struct Responder::Registration {
    Id id = 0;
    std::string baseName;
    std::string label;
    int renames = 0;
    Name type; // service type with its domain, "_x._tcp.local"
    uint16_t port = 0;
    std::vector<std::string> txt;
    RegistrationCallbacks callbacks;
    Phase phase = Phase::Probing;
    int probesSent = 0;
    int announcements = 0;
    int64_t nextAction = 0;
    // True from the first announcement until a rename or a withdrawal. It outlives a fall back to
    // Probing, so that a later rename knows a goodbye is owed for the old name.
    bool announced = false;
    Name instance() const { return type.prepended(label); }
};

// A running search for the instances of one type. It does not finish by itself: queries go on at
// growing intervals until stopBrowse.
struct Responder::Browse {
    Name type;
    std::function<void(const BrowseEvent&)> callback;
    int64_t nextQuery = 0;
    int64_t interval = Clock::kNanosPerSecond;
    std::set<std::string> known; // lower-cased instance labels reported as found
};

// A search for one instance. Once delivered is true it asks nothing more and gives no second
// result, but it stays listed and keeps its interest in the cached records until stopResolve.
struct Responder::Resolve {
    Name instance;
    std::function<void(const ResolveResult&)> callback;
    int64_t nextQuery = 0;
    int64_t interval = Clock::kNanosPerSecond;
    bool delivered = false;
};

Responder::Responder(Transport& transport, std::vector<InterfaceAddress> interfaces, std::string hostLabel)
    : transport_(transport), interfaces_(std::move(interfaces)), baseHostLabel_(std::move(hostLabel)),
      random_(std::random_device{}()) {
    if (baseHostLabel_.empty()) baseHostLabel_ = "host";
    hostName_ = Name({baseHostLabel_, "local"});
}

Responder::~Responder() = default;

// ---- records ------------------------------------------------------------------

std::vector<ResourceRecord> Responder::hostRecords(const InterfaceAddress& itf, uint32_t ttl) const {
    // Holds the address of the given interface alone, so each link is told the address that
    // belongs to it. The record is marked cacheFlush because the name is ours only; a ttl of 0
    // turns it into a goodbye.
    return {ResourceRecord{hostName_, dns::kTypeA, dns::kClassIN, true, ttl, dns::AData{{itf.address[0], itf.address[1],
                                                                                        itf.address[2], itf.address[3]}}}};
}

// Callers rely on the order PTR, SRV, TXT: sendProbe takes entries 1 and 2, and checkProbeTiebreak
// drops entry 0. The PTR's name is shared with other hosts offering the type, so it is not marked
// cacheFlush, while SRV and TXT belong to this instance.
std::vector<ResourceRecord> Responder::serviceRecords(const Registration& r, bool withEnumeration) const {
    const Name instance = r.instance();
    std::vector<ResourceRecord> records = {
        {r.type, dns::kTypePTR, dns::kClassIN, false, kOtherTtl, dns::PtrData{instance}},
        {instance, dns::kTypeSRV, dns::kClassIN, true, kHostTtl, dns::SrvData{0, 0, r.port, hostName_}},
        {instance, dns::kTypeTXT, dns::kClassIN, true, kOtherTtl, dns::TxtData{r.txt}},
    };
    if (withEnumeration) {
        records.push_back({servicesEnumerationName(), dns::kTypePTR, dns::kClassIN, false, kOtherTtl, dns::PtrData{r.type}});
    }
    return records;
}

// ---- sending ------------------------------------------------------------------

void Responder::sendToAll(const std::function<Message(const InterfaceAddress&)>& build) {
    // The message is built anew for each interface because the host's address record differs
    // between them.
    for (const auto& itf : interfaces_) {
        const Message message = build(itf);
        if (message.questions.empty() && message.answers.empty()) continue;
        transport_.send(dns::encode(message), itf.index, std::nullopt);
    }
}

void Responder::sendProbe(int64_t now) {
    // One packet carries every name that is due for a probe.
    const bool hostDue = hostPhase_ == Phase::Probing && hostProbingStarted_ && hostProbesSent_ < kProbeCount &&
                         hostNextAction_ <= now;
    // Plain pointers will do, as registrations_ neither gains nor loses an entry before the
    // function ends.
    std::vector<Registration*> due;
    for (auto& [id, r] : registrations_) {
        if (r->phase == Phase::Probing && r->probesSent < kProbeCount && r->nextAction <= now) due.push_back(r.get());
    }
    if (!hostDue && due.empty()) return;
    sendToAll([&](const InterfaceAddress& itf) {
        Message m;
        if (hostDue) {
            m.questions.push_back({hostName_, dns::kTypeANY, dns::kClassIN, true});
            // The records we mean to publish travel as authorities, so that another host probing
            // for the same name at the same moment can compare them with its own.
            for (auto& rr : hostRecords(itf, kHostTtl)) m.authorities.push_back(rr);
        }
        for (auto* r : due) {
            m.questions.push_back({r->instance(), dns::kTypeANY, dns::kClassIN, true});
            auto records = serviceRecords(*r, false);
            m.authorities.push_back(records[1]);
            m.authorities.push_back(records[2]);
        }
        return m;
    });
    if (hostDue) {
        ++hostProbesSent_;
        hostNextAction_ = now + kProbeInterval;
    }
    // This also applies after the last probe: the 250 ms that follow are the time left for an
    // objection before advanceProbing moves on.
    for (auto* r : due) {
        ++r->probesSent;
        r->nextAction = now + kProbeInterval;
    }
}

void Responder::announceHost() {
    sendToAll([&](const InterfaceAddress& itf) {
        Message m;
        m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
        m.answers = hostRecords(itf, kHostTtl);
        return m;
    });
}

// Sends one unasked response and books the next for a second later; the second one ends in
// Established. The additionals spare listeners a query for the address that the SRV points at.
void Responder::announce(Registration& r, int64_t now) {
    sendToAll([&](const InterfaceAddress& itf) {
        Message m;
        m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
        m.answers = serviceRecords(r, true);
        m.additionals = hostRecords(itf, kHostTtl);
        return m;
    });
    ++r.announcements;
    r.nextAction = now + Clock::kNanosPerSecond;
    if (r.announcements >= kAnnouncementCount) r.phase = Phase::Established;
    // The published callback is due on the first announcement under a name, not on repeats. A
    // rename clears the flag, so the new name is reported as well.
    if (!r.announced) {
        r.announced = true;
        const Id id = r.id;
        const std::string name = r.label;
        // The id is kept rather than r: the service may be unregistered by the time this runs, and
        // then nothing is found and nothing is called.
        notifications_.push_back([this, id, name] {
            auto found = registrations_.find(id);
            if (found != registrations_.end() && found->second->callbacks.published) found->second->callbacks.published(name);
        });
    }
}

// Repeats the service's records with a TTL of 0, which tells listeners to forget them. It must run
// while r still has the label it was announced under.
void Responder::sendGoodbye(const Registration& r) {
    // The enumeration PTR names the type, not the instance, so it goes only with the last
    // announced service of that type. With two services of _x._tcp announced, the first goodbye
    // leaves it out.
    bool typeStillRegistered = false;
    for (const auto& [id, other] : registrations_) {
        if (other.get() != &r && other->announced && other->type == r.type) typeStillRegistered = true;
    }
    sendToAll([&](const InterfaceAddress&) {
        Message m;
        m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
        m.answers = serviceRecords(r, !typeStillRegistered);
        for (auto& rr : m.answers) rr.ttl = 0;
        return m;
    });
}

// Moves on whatever is due, the host first, so that a host settled in this call lets its services
// out in the same call. The checks follow one another rather than exclude each other: a name whose
// last wait is over becomes Announcing and can be announced at once.
void Responder::advanceProbing(int64_t now) {
    sendProbe(now);
    if (hostPhase_ == Phase::Probing && hostProbingStarted_ && hostProbesSent_ >= kProbeCount && hostNextAction_ <= now) {
        hostPhase_ = Phase::Announcing;
        hostAnnouncements_ = 0;
    }
    if (hostPhase_ == Phase::Announcing && hostNextAction_ <= now) {
        announceHost();
        hostNextAction_ = now + Clock::kNanosPerSecond;
        if (++hostAnnouncements_ >= kAnnouncementCount) hostPhase_ = Phase::Established;
    }
    for (auto& [id, r] : registrations_) {
        if (r->phase == Phase::Probing && r->probesSent >= kProbeCount && r->nextAction <= now) {
            r->phase = Phase::Announcing;
            r->announcements = 0;
        }
        if (r->phase == Phase::Announcing && r->nextAction <= now) {
            // The service is put off to the host's next step. Left as it was, its time would lie
            // in the past, nextDeadline would keep returning it, and the timer would fire over and
            // over.
            if (!hostEstablished()) {
                r->nextAction = hostNextAction_; // the SRV target must be ours before it is announced
                continue;
            }
            announce(*r, now);
        }
    }
}

// With rename the next candidate name is probed at once. Without it the same name is probed again
// after a second, which gives a host that won the tie-break time to take the name and object.
void Responder::restartHostProbing(int64_t now, bool rename) {
    if (rename) {
        ++hostRenames_;
        // Built from the base label, so suffixes do not pile up: a count of 1 gives host-2, a
        // count of 2 gives host-3.
        hostName_ = Name({baseHostLabel_ + "-" + std::to_string(hostRenames_ + 1), "local"});
    }
    hostPhase_ = Phase::Probing;
    hostProbingStarted_ = true;
    hostProbesSent_ = 0;
    hostNextAction_ = rename ? now : now + kLostTiebreakDelay;
    // Services point at the host name: announce them again once it is settled.
    for (auto& [id, r] : registrations_) {
        // Services still probing keep their own schedule; advanceProbing holds them back later if
        // the host is not settled by then.
        if (r->phase != Phase::Probing) {
            r->phase = Phase::Announcing;
            r->announcements = 0;
            r->nextAction = hostNextAction_;
        }
    }
}

void Responder::restartProbing(Registration& r, int64_t now, bool rename) {
    if (rename) {
        // This comes before the label changes, because the goodbye is built from the label.
        if (r.announced) sendGoodbye(r);
        r.announced = false;
        ++r.renames;
        // Built from baseName for the same reason as the host's name: Desk becomes Desk (2), then
        // Desk (3).
        r.label = r.baseName + " (" + std::to_string(r.renames + 1) + ")";
    }
    r.phase = Phase::Probing;
    r.probesSent = 0;
    // After a lost tie-break the same name is tried again. If the winner holds it by then, its
    // answer reaches checkConflicts, and that brings the rename.
    r.nextAction = rename ? now : now + kLostTiebreakDelay;
}

// ---- public operations ----------------------------------------------------------

Responder::Id Responder::registerService(const std::string& name, const std::string& type, const std::string& domain,
                                         uint16_t port, std::vector<std::string> txt, RegistrationCallbacks callbacks,
                                         int64_t now) {
    // An id is handed out on failure too, but nothing is stored under it, so unregisterService
    // does nothing with it. The reason goes to the failed callback, possibly before this call
    // returns.
    const Id id = nextId_++;
    auto r = std::make_unique<Registration>();
    r->id = id;
    r->baseName = name.empty() ? baseHostLabel_ : name;
    r->label = r->baseName;
    // Joined as they are, so the dot between them has to come with the arguments: "_x._tcp." and
    // "local." give _x._tcp.local, the least number of labels accepted below.
    const auto fullType = Name::parse(type + domain);
    r->type = fullType.value_or(Name());
    r->port = port;
    r->txt = std::move(txt);
    r->callbacks = std::move(callbacks);
    r->nextAction = now;
    std::string reason;
    if (!fullType || fullType->labels().size() < 3) reason = "invalid service type or domain";
    else if (r->label.size() > dns::kMaxLabelLength) reason = "service name longer than 63 bytes";
    else if (interfaces_.empty()) reason = "no network interface to publish on";
    if (!reason.empty()) {
        // Copied out, because r is destroyed on return, while the notification may run later if
        // this call was made from inside another callback.
        auto failed = r->callbacks.failed;
        notifications_.push_back([failed, reason] {
            if (failed) failed(reason);
        });
        flushNotifications();
        return id;
    }
    registrations_.emplace(id, std::move(r));
    // The host name is claimed along with the first service, since SRV records point at it.
    if (!hostProbingStarted_) {
        hostProbingStarted_ = true;
        hostNextAction_ = now;
    }
    advanceProbing(now);
    flushNotifications();
    return id;
}

void Responder::unregisterService(Id id) {
    auto found = registrations_.find(id);
    if (found == registrations_.end()) return;
    // Sent while the entry is still in the map, as the reference leads into it. sendGoodbye leaves
    // the entry itself out when it looks for others of the type.
    if (found->second->announced) sendGoodbye(*found->second);
    registrations_.erase(found);
}

void Responder::withdrawAll() {
    for (auto& [id, r] : registrations_) {
        if (r->announced) sendGoodbye(*r);
        // Cleared one by one, so the last service of a type finds no other announced and takes the
        // enumeration PTR with it. The entries stay, and answerQuery passes over them while the
        // flag is off.
        r->announced = false;
    }
    if (hostEstablished()) {
        sendToAll([&](const InterfaceAddress& itf) {
            Message m;
            m.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
            m.answers = hostRecords(itf, 0);
            return m;
        });
    }
}

Responder::Id Responder::browse(const std::string& type, const std::string& domain,
                                 std::function<void(const BrowseEvent&)> callback, int64_t now) {
    const Id id = nextId_++;
    auto b = std::make_unique<Browse>();
    b->type = mustParse(type + domain);
    b->callback = std::move(callback);
    b->nextQuery = now;
    // The object does not move when its pointer goes into the map, so the reference holds.
    Browse& browse = *b;
    browses_.emplace(id, std::move(b));
    addInterest(interest_.browsed, browse.type, {dns::kTypePTR});
    // What the cache already knows is reported at once, as one batch.
    for (const auto cached : cache_.named(browse.type, dns::kTypePTR)) browseEventsForPtr(cache_.at(cached).rr, true, cache_.at(cached).announcer);
    // The first query goes out at once, as nextQuery is now. It lists cached instances with enough
    // lifetime left as known answers, so their owners need not repeat them.
    runQueries(now);
    flushNotifications();
    return id;
}

void Responder::stopBrowse(Id id) {
    const auto found = browses_.find(id);
    if (found == browses_.end()) return;
    // Copied, because the Browse that holds it is erased before the interest is dropped.
    const Name type = found->second->type;
    browses_.erase(found);
    // Events not yet turned into notifications go as well. Those already queued look the id up and
    // find nothing.
    pendingBrowseEvents_.erase(id);
    dropInterest(interest_.browsed, type, {dns::kTypePTR});
}

Responder::Id Responder::resolve(const std::string& name, const std::string& type, const std::string& domain,
                                 std::function<void(const ResolveResult&)> callback, int64_t now) {
    const Id id = nextId_++;
    auto r = std::make_unique<Resolve>();
    r->instance = mustParse(type + domain).prepended(name);
    r->callback = std::move(callback);
    r->nextQuery = now;
    const Name instance = r->instance;
    resolves_.emplace(id, std::move(r));
    addResolvedInstance(instance);
    // If the cache already holds the SRV and the address, the result is queued here, and
    // runQueries then skips this resolve.
    checkResolves();
    runQueries(now);
    flushNotifications();
    return id;
}

void Responder::stopResolve(Id id) {
    const auto found = resolves_.find(id);
    if (found == resolves_.end()) return;
    const Name instance = found->second->instance;
    resolves_.erase(found);
    dropResolvedInstance(instance);
}

// ---- receiving ------------------------------------------------------------------

void Responder::handlePacket(const uint8_t* data, size_t size, int interfaceIndex, const Endpoint& source, int64_t now) {
    const bool known = std::any_of(interfaces_.begin(), interfaces_.end(),
                                   [&](const InterfaceAddress& itf) { return itf.index == interfaceIndex; });
    if (!known) return;
    auto decoded = dns::decode(data, size);
    if (!decoded.message) return; // malformed packets are dropped whole
    const Message& message = *decoded.message;
    if (message.opcode() != 0 || message.rcode() != 0) return;
    if (message.isResponse()) {
        if (source.port != kPort) return; // responses must come from the mDNS port
        // Conflicts come first, so that a host name given up here is no longer taken for our own
        // when checkResolves looks up addresses.
        checkConflicts(message, now);
        cacheRecords(message, source.address, now);
        checkResolves();
    } else {
        checkProbeTiebreak(message, now);
        answerQuery(message, interfaceIndex, source, now);
    }
    flushNotifications();
}

// Settles two hosts probing for one name at the same moment: the records each means to publish are
// compared, and the lesser set backs off for a second. A tie changes nothing, which also covers a
// service probe of our own that is looped back to us.
void Responder::checkProbeTiebreak(const Message& query, int64_t now) {
    if (query.authorities.empty()) return;
    auto theirsFor = [&](const Name& name) {
        std::vector<ResourceRecord> theirs;
        for (const auto& rr : query.authorities) {
            if (rr.name == name) theirs.push_back(rr);
        }
        return theirs;
    };
    if (hostPhase_ == Phase::Probing && hostProbingStarted_) {
        auto theirs = theirsFor(hostName_);
        if (!theirs.empty()) {
            // The addresses of all interfaces count, so a probe proposing any one of them is
            // recognised as this host's.
            std::vector<ResourceRecord> ours;
            for (const auto& itf : interfaces_) {
                for (auto& rr : hostRecords(itf, kHostTtl)) ours.push_back(rr);
            }
            // The same host in another process proposes the same address: no conflict.
            const bool sameAddresses = std::all_of(theirs.begin(), theirs.end(), [&](const ResourceRecord& t) {
                return std::any_of(ours.begin(), ours.end(), [&](const ResourceRecord& o) { return o.sameRecord(t); });
            });
            if (!sameAddresses && compareRecordSets(ours, theirs) < 0) restartHostProbing(now, false);
        }
    }
    for (auto& [id, r] : registrations_) {
        if (r->phase != Phase::Probing) continue;
        auto theirs = theirsFor(r->instance());
        if (theirs.empty()) continue;
        auto ours = serviceRecords(*r, false);
        ours.erase(ours.begin()); // the shared PTR is not part of the unique set
        if (compareRecordSets(ours, theirs) < 0) restartProbing(*r, now, false);
    }
}

// Looks for other users of our names. A differing record under a name still being probed means the
// name is taken, and the next one is tried. A name already past probing is probed again first, and
// only an objection to that brings a rename. Our own announcements, looped back, match our records
// and pass.
void Responder::checkConflicts(const Message& response, int64_t now) {
    auto records = response.answers;
    records.insert(records.end(), response.additionals.begin(), response.additionals.end());
    bool hostConflict = false;
    // Acted on only after the loop. If a differing SRV put a service back to Probing straight
    // away, the TXT next to it would count as an objection to the new probe and rename the service
    // at once.
    std::set<Registration*> conflicted;
    for (const auto& rr : records) {
        // A goodbye gives a name up, so it cannot contest one.
        if (rr.ttl == 0) continue;
        if (rr.name == hostName_ && rr.type == dns::kTypeA) {
            const auto* a = std::get_if<dns::AData>(&rr.data);
            const bool ours = a && std::any_of(interfaces_.begin(), interfaces_.end(), [&](const InterfaceAddress& itf) {
                                  return std::equal(itf.address.begin(), itf.address.end(), a->address);
                              });
            if (!ours) hostConflict = true;
        }
        for (auto& [id, r] : registrations_) {
            if (!(rr.name == r->instance())) continue;
            const auto mine = serviceRecords(*r, false);
            const bool identical = std::any_of(mine.begin(), mine.end(), [&](const ResourceRecord& m) { return m.sameRecord(rr); });
            if (identical) continue;
            const bool sameType = rr.type == dns::kTypeSRV || rr.type == dns::kTypeTXT;
            // While probing, any differing record under the name counts. Later it takes an SRV or
            // TXT that its sender marks as unique.
            if (r->phase == Phase::Probing || (sameType && rr.cacheFlush)) conflicted.insert(r.get());
        }
    }
    if (hostConflict) restartHostProbing(now, hostPhase_ == Phase::Probing);
    std::vector<Id> failed;
    for (auto& [id, r] : registrations_) {
        if (!conflicted.count(r.get())) continue;
        if (r->phase == Phase::Probing) {
            // By now the plain name and the suffixes (2) to (101) have been tried.
            if (r->renames >= kMaxRenames) {
                failed.push_back(id);
                continue;
            }
            restartProbing(*r, now, true);
        } else {
            restartProbing(*r, now, false);
            // Replaces the one-second wait of a lost tie-break: nobody has beaten us yet, so the
            // check starts at once.
            r->nextAction = now;
        }
    }
    for (Id id : failed) {
        // Copied before the erase destroys it. The erase itself had to wait until here, as the
        // loop above walks the same map.
        auto callback = registrations_[id]->callbacks.failed;
        registrations_.erase(id);
        notifications_.push_back([callback] {
            if (callback) callback("the service name is in use and no free name was found");
        });
    }
}

void Responder::answerQuery(const Message& query, int interfaceIndex, const Endpoint& source, int64_t now) {
    const auto itf = std::find_if(interfaces_.begin(), interfaces_.end(),
                                  [&](const InterfaceAddress& i) { return i.index == interfaceIndex; });
    if (itf == interfaces_.end()) return;
    std::vector<ResourceRecord> owned;
    // The address offered is that of the interface the query came in on. Until the host name is
    // settled no address record is given out.
    if (hostEstablished()) owned = hostRecords(*itf, kHostTtl);
    std::set<std::string> enumerated;
    for (const auto& [id, r] : registrations_) {
        if (r->phase == Phase::Probing || !r->announced) continue;
        // The enumeration PTR is the same for all services of a type, so the first one carries it.
        // Types are compared without regard to case.
        const bool firstOfType = enumerated.insert(dns::asciiLower(r->type.toString())).second;
        for (auto& rr : serviceRecords(*r, firstOfType)) owned.push_back(rr);
    }
    auto knownByQuerier = [&](const ResourceRecord& rr) {
        return std::any_of(query.answers.begin(), query.answers.end(), [&](const ResourceRecord& k) {
            // An answer is withheld only if the querier's copy will last a while: for a record
            // with a TTL of 120, a known answer with 60 left suppresses ours, one with 59 does
            // not.
            return k.sameRecord(rr) && k.ttl >= rr.ttl / 2;
        });
    };
    auto contains = [](const std::vector<ResourceRecord>& list, const ResourceRecord& rr) {
        return std::any_of(list.begin(), list.end(), [&](const ResourceRecord& x) { return x.sameRecord(rr); });
    };
    Message response;
    response.flags = Message::kFlagResponse | Message::kFlagAuthoritative;
    for (const auto& q : query.questions) {
        // DNS gives ANY the same number as a type and as a class, so the type constant serves for
        // the class here.
        if (q.klass != dns::kClassIN && q.klass != dns::kTypeANY) continue;
        for (const auto& rr : owned) {
            if (!(rr.name == q.name) || (q.type != dns::kTypeANY && q.type != rr.type)) continue;
            if (knownByQuerier(rr) || contains(response.answers, rr)) continue;
            response.answers.push_back(rr);
        }
    }
    if (response.answers.empty()) return;
    // The records a browser will want next, so one round trip is enough.
    auto addAdditional = [&](const Name& name, uint16_t type) {
        for (const auto& rr : owned) {
            if (rr.name == name && rr.type == type && !contains(response.answers, rr) && !contains(response.additionals, rr)) {
                response.additionals.push_back(rr);
            }
        }
    };
    for (size_t i = 0; i < response.answers.size(); ++i) {
        // An instance PTR brings the SRV, the TXT and the address. An enumeration PTR points at a
        // type, which has no SRV or TXT, so it brings the address alone.
        const auto rr = response.answers[i];
        if (const auto* ptr = std::get_if<dns::PtrData>(&rr.data); ptr && rr.type == dns::kTypePTR) {
            addAdditional(ptr->target, dns::kTypeSRV);
            addAdditional(ptr->target, dns::kTypeTXT);
            addAdditional(hostName_, dns::kTypeA);
        } else if (rr.type == dns::kTypeSRV) {
            addAdditional(hostName_, dns::kTypeA);
        }
    }
    if (source.port != kPort) {
        // A plain DNS client asking the group: answer it directly, as ordinary DNS.
        response.id = query.id;
        // An ordinary client matches a reply by its id and question, does not know the cache-flush
        // bit, and does not hear later announcements, hence a TTL of at most 10 seconds.
        response.questions = query.questions;
        for (auto* section : {&response.answers, &response.additionals}) {
            for (auto& rr : *section) {
                rr.cacheFlush = false;
                rr.ttl = std::min(rr.ttl, kLegacyUnicastTtl);
            }
        }
        transport_.send(dns::encode(response), interfaceIndex, source);
        return;
    }
    // Several hosts may answer for a record without cacheFlush, so a reply holding one waits a
    // random 20 to 120 ms to keep them from all sending at once. Unique records have one owner and
    // need no wait.
    const bool shared = std::any_of(response.answers.begin(), response.answers.end(),
                                    [](const ResourceRecord& rr) { return !rr.cacheFlush; });
    if (!shared) {
        transport_.send(dns::encode(response), interfaceIndex, std::nullopt);
        return;
    }
    const int64_t delay = std::uniform_int_distribution<int64_t>(kSharedAnswerMinDelay, kSharedAnswerMaxDelay)(random_);
    delayedAnswers_.push_back({now + delay, interfaceIndex, dns::encode(response)});
}

void Responder::sendDelayedAnswers(int64_t now) {
    std::vector<DelayedAnswer> due;
    // Answers that are due come to the front in their old order and are moved out before sending,
    // so the list is not being walked while the transport runs.
    const auto firstLater = std::stable_partition(delayedAnswers_.begin(), delayedAnswers_.end(),
                                                  [now](const DelayedAnswer& a) { return a.due <= now; });
    std::move(delayedAnswers_.begin(), firstLater, std::back_inserter(due));
    delayedAnswers_.erase(delayedAnswers_.begin(), firstLater);
    for (const auto& answer : due) transport_.send(answer.packet, answer.interfaceIndex, std::nullopt);
}

void Responder::cacheRecords(const Message& response, const Ipv4& announcer, int64_t now) {
    for (const auto* section : {&response.answers, &response.additionals}) {
        for (const auto& rr : *section) addToCache(rr, announcer, now);
    }
}

// Takes in one heard record. One already held has its lifetime renewed without a new browse event.
// A new one needs a place when the cache is full, and is ignored if nothing gives way to it.
void Responder::addToCache(const ResourceRecord& rr, const Ipv4& announcer, int64_t now) {
    if (rr.klass != dns::kClassIN) return;
    const auto held = cache_.find(rr);
    if (rr.ttl == 0) {
        // A goodbye: forget the record in one second.
        if (held) cache_.expireBy(*held, now + Clock::kNanosPerSecond);
        return;
    }
    // Records heard within the last second belong to the same announcement.
    if (rr.cacheFlush) cache_.flush(rr, held, now - Clock::kNanosPerSecond, now + Clock::kNanosPerSecond);
    // A TTL beyond a day is no promise worth holding memory for (and keeps
    // the refresh-time arithmetic far from overflowing).
    const uint32_t ttl = std::min(rr.ttl, kMaxCachedTtl);
    if (held) {
        cache_.heardAgain(*held, ttl, now);
        return;
    }
    Rank rank = interest_.rank(rr);
    if (cache_.size() >= kMaxCacheEntries) {
        if (!makeRoomFor(rank, announcer)) return;
        rank = interest_.rank(rr); // what made room may have been the SRV that asked for it
    }
    ResourceRecord stored = rr;
    stored.ttl = ttl;
    cache_.insert(std::move(stored), now, rank, announcer);
    // Given rr, since stored has been moved from.
    recordAdded(rr, announcer);
}

// Tells how much a record is wanted, which weighs in when the cache is full: not asked for, listed
// for a browse, or awaited by a resolve. It depends on the interest maps alone, so a change there
// has to be followed by rerank for the records already cached.
Responder::Rank Responder::Interest::rank(const ResourceRecord& rr) const {
    const auto among = [&](const auto& names) { return names.count(RecordCache::nameKey(rr.name)) != 0; };
    switch (rr.type) {
    case dns::kTypePTR: return among(browsed) ? kListed : kNotAsked;
    case dns::kTypeSRV:
    case dns::kTypeTXT: return among(resolved) ? kAwaited : kNotAsked;
    case dns::kTypeA: return among(hosts) ? kAwaited : kNotAsked;
    default: return kNotAsked;
    }
}

void Responder::rerank(const Name& name, uint16_t type) {
    for (const auto cached : cache_.named(name, type)) cache_.rank(cached, interest_.rank(cache_.at(cached).rr));
}

void Responder::addInterest(std::map<std::string, size_t>& names, const Name& name, std::initializer_list<uint16_t> types) {
    // Counts the users of a name. Going from 0 to 1 changes the rank of its cached records; from 1
    // to 2 nothing changes. The map supplies the 0 for a new name.
    if (names[RecordCache::nameKey(name)]++ > 0) return;
    for (const auto type : types) rerank(name, type);
}

void Responder::dropInterest(std::map<std::string, size_t>& names, const Name& name, std::initializer_list<uint16_t> types) {
    const auto found = names.find(RecordCache::nameKey(name));
    // Going from 2 to 1 the name is still wanted and the ranks stay. At 0 the entry must be erased
    // before rerank, because rank goes by its presence, not by its count.
    if (found == names.end() || --found->second > 0) return;
    names.erase(found);
    for (const auto type : types) rerank(name, type);
}

void Responder::addResolvedInstance(const Name& instance) {
    // Read before the count goes up. A host is counted once per cached SRV of a resolved instance,
    // not once per resolve, so only the first resolve adds the SRVs already cached; recordAdded
    // adds those that come later.
    const bool first = interest_.resolved.count(RecordCache::nameKey(instance)) == 0;
    addInterest(interest_.resolved, instance, {dns::kTypeSRV, dns::kTypeTXT});
    if (!first) return;
    for (const auto cached : cache_.named(instance, dns::kTypeSRV)) {
        if (const auto* srv = std::get_if<dns::SrvData>(&cache_.at(cached).rr.data))
            addInterest(interest_.hosts, srv->target, {dns::kTypeA});
    }
}

void Responder::dropResolvedInstance(const Name& instance) {
    dropInterest(interest_.resolved, instance, {dns::kTypeSRV, dns::kTypeTXT});
    // The targets are released only when the last resolve of the instance has gone, matching how
    // they were counted.
    if (interest_.resolved.count(RecordCache::nameKey(instance)) != 0) return;
    for (const auto cached : cache_.named(instance, dns::kTypeSRV)) {
        if (const auto* srv = std::get_if<dns::SrvData>(&cache_.at(cached).rr.data))
            dropInterest(interest_.hosts, srv->target, {dns::kTypeA});
    }
}

void Responder::recordAdded(const ResourceRecord& rr, const Ipv4& announcer) {
    if (rr.type == dns::kTypePTR) browseEventsForPtr(rr, true, announcer);
    const auto* srv = std::get_if<dns::SrvData>(&rr.data);
    // An SRV that nobody resolves takes no count for its target. If a resolve comes later,
    // addResolvedInstance makes up for it.
    if (rr.type != dns::kTypeSRV || !srv || interest_.rank(rr) == kNotAsked) return;
    addInterest(interest_.hosts, srv->target, {dns::kTypeA});
}

// Undoes recordAdded for a record that has left the cache. Both use the same rank test, so a count
// that was taken is given back once: if the last resolve ended earlier, dropResolvedInstance has
// already returned it and the test fails here.
void Responder::recordGone(const ResourceRecord& rr) {
    if (rr.type == dns::kTypePTR) browseEventsForPtr(rr, false, {});
    const auto* srv = std::get_if<dns::SrvData>(&rr.data);
    if (rr.type != dns::kTypeSRV || !srv || interest_.rank(rr) == kNotAsked) return;
    dropInterest(interest_.hosts, srv->target, {dns::kTypeA});
}

bool Responder::makeRoomFor(Rank incoming, const Ipv4& announcer) {
    const auto victim = cache_.evictionFor(incoming, announcer);
    if (!victim) return false;
    // A record pushed out counts as gone like an expired one: its browse gets a removal event, and
    // a lost SRV gives back the count on its host, which can alter ranks.
    recordGone(cache_.erase(*victim));
    return true;
}

void Responder::browseEventsForPtr(const ResourceRecord& ptr, bool added, const Ipv4& announcer) {
    const auto* data = std::get_if<dns::PtrData>(&ptr.data);
    if (!data || data->target.labels().empty()) return;
    for (auto& [id, b] : browses_) {
        // The target must lie exactly one label below the browsed type: for _x._tcp.local,
        // Desk._x._tcp.local passes and a target under another type does not.
        if (!(b->type == ptr.name) || !(data->target.parent() == b->type)) continue;
        const std::string label = data->target.labels().front();
        const std::string key = dns::asciiLower(label);
        if (added) {
            // A change is reported once per browse. A repeat, such as the replay of the cache when
            // a second browse for the type starts, adds no event, and only a label reported as
            // found can be reported as gone.
            if (!b->known.insert(key).second) continue;
        } else {
            if (!b->known.erase(key)) continue;
        }
        // The false for moreComing is provisional; flushNotifications sets it when the batch is
        // complete.
        pendingBrowseEvents_[id].push_back(BrowseEvent{added, label, false, added ? announcer : Ipv4{}});
    }
}

void Responder::expireCache(int64_t now) {
    // A record is held once, so a PTR that goes is no longer there.
    for (const auto& rr : cache_.removeExpired(now)) recordGone(rr);
}

void Responder::refreshCache(int64_t now) {
    std::vector<dns::Question> questions;
    for (const auto id : cache_.refreshDue(now)) {
        const ResourceRecord& rr = cache_.at(id).rr;
        const bool browsed = rr.type == dns::kTypePTR &&
                             std::any_of(browses_.begin(), browses_.end(), [&](const auto& b) { return b.second->type == rr.name; });
        // Done for records that no browse wants as well. They cause no question and are left to
        // run out unless they are heard again.
        cache_.passRefreshPoints(id, now);
        if (!browsed) continue;
        // Ten instances of one type need a single question, as their PTRs share a name.
        const bool asked = std::any_of(questions.begin(), questions.end(), [&](const dns::Question& q) {
            return q.name == rr.name && q.type == rr.type;
        });
        if (!asked) questions.push_back({rr.name, rr.type, dns::kClassIN, false});
    }
    if (!questions.empty()) sendQuery(std::move(questions), now);
}

void Responder::sendQuery(std::vector<dns::Question> questions, int64_t now) {
    sendToAll([&](const InterfaceAddress&) {
        Message m;
        m.questions = questions;
        // Known answers: what the cache holds with more than half its lifetime left.
        for (const auto& q : questions) {
            if (q.type != dns::kTypePTR) continue;
            for (const auto id : cache_.named(q.name, dns::kTypePTR)) {
                const auto& entry = cache_.at(id);
                // Whole seconds, rounded down. With a TTL of 120, a record with 61 seconds left is
                // listed and one with 60 is not. The time left is sent as its TTL, so the owner
                // can judge whether our copy will last.
                const int64_t remaining = (entry.expiresAt - now) / Clock::kNanosPerSecond;
                if (remaining * 2 <= int64_t(entry.rr.ttl)) continue;
                ResourceRecord known = entry.rr;
                known.ttl = uint32_t(remaining);
                m.answers.push_back(known);
                if (m.answers.size() >= 40) break;
            }
        }
        return m;
    });
}

void Responder::runQueries(int64_t now) {
    std::vector<dns::Question> questions;
    // Two browses for one type, or two services on one host, lead to one question.
    auto ask = [&](const Name& name, uint16_t type) {
        for (const auto& q : questions) {
            if (q.name == name && q.type == type) return;
        }
        questions.push_back({name, type, dns::kClassIN, false});
    };
    for (auto& [id, b] : browses_) {
        if (b->nextQuery > now) continue;
        ask(b->type, dns::kTypePTR);
        // The gap doubles from one second, giving queries at 0, 1, 3, 7 and 15 seconds and so on,
        // until it reaches an hour.
        b->nextQuery = now + b->interval;
        b->interval = std::min(b->interval * 2, kMaxQueryInterval);
    }
    for (auto& [id, r] : resolves_) {
        if (r->delivered || r->nextQuery > now) continue;
        ask(r->instance, dns::kTypeSRV);
        ask(r->instance, dns::kTypeTXT);
        // The address can be asked for only once an SRV names the host, so a target learnt since
        // the last round is included in this one.
        for (const auto cached : cache_.named(r->instance, dns::kTypeSRV)) {
            if (const auto* srv = std::get_if<dns::SrvData>(&cache_.at(cached).rr.data)) ask(srv->target, dns::kTypeA);
        }
        r->nextQuery = now + r->interval;
        r->interval = std::min(r->interval * 2, kMaxQueryInterval);
    }
    if (!questions.empty()) sendQuery(std::move(questions), now);
}

void Responder::checkResolves() {
    // A resolve needs an SRV and an address; until both are there it is looked at again after the
    // next response or timer. The TXT is not waited for, so a result can go out with none.
    for (auto& [id, r] : resolves_) {
        if (r->delivered) continue;
        // The latest record of each kind counts.
        const auto& srvs = cache_.named(r->instance, dns::kTypeSRV);
        const dns::SrvData* srv = srvs.empty() ? nullptr : std::get_if<dns::SrvData>(&cache_.at(*srvs.rbegin()).rr.data);
        if (!srv) continue;
        const auto address = addressForHost(srv->target.toString());
        if (!address) continue;
        ResolveResult result;
        result.hostName = srv->target.toString();
        result.port = srv->port;
        result.address = *address;
        const auto& txts = cache_.named(r->instance, dns::kTypeTXT);
        if (!txts.empty()) {
            if (const auto* txt = std::get_if<dns::TxtData>(&cache_.at(*txts.rbegin()).rr.data)) result.txt = txt->strings;
        }
        // Set when the result is queued, not when the callback runs, so that another check in
        // between cannot queue a second one.
        r->delivered = true;
        const Id resolveId = id;
        notifications_.push_back([this, resolveId, result] {
            auto found = resolves_.find(resolveId);
            if (found != resolves_.end() && found->second->callback) {
                // A copy, because the callback may call stopResolve, which destroys the original
                // while it runs.
                auto callback = found->second->callback;
                callback(result);
            }
        });
    }
}

size_t Responder::cachedRecordCount() const { return cache_.size(); }

std::optional<Ipv4> Responder::addressForHost(const std::string& hostName) const {
    const auto name = Name::parse(hostName);
    if (!name) return std::nullopt;
    // Our own name is answered without the cache. With several interfaces the address of the first
    // one is given.
    if (*name == hostName_ && !interfaces_.empty()) return interfaces_.front().address;
    for (const auto id : cache_.named(*name, dns::kTypeA)) {
        if (const auto* a = std::get_if<dns::AData>(&cache_.at(id).rr.data)) {
            return Ipv4{a->address[0], a->address[1], a->address[2], a->address[3]};
        }
    }
    return std::nullopt;
}

// ---- time -----------------------------------------------------------------------

void Responder::handleTimers(int64_t now) {
    sendDelayedAnswers(now);
    advanceProbing(now);
    // Expiry comes before the refresh, so that no question is spent on a record that has just run
    // out. The removal events it gathers are delivered by the flush at the end.
    expireCache(now);
    refreshCache(now);
    runQueries(now);
    checkResolves();
    flushNotifications();
}

// A state that waits for a time has to be considered here, or nothing wakes handleTimers for it.
// Established names and delivered resolves wait for nothing. No value means that no timer is
// needed.
std::optional<int64_t> Responder::nextDeadline() const {
    std::optional<int64_t> next;
    auto consider = [&](int64_t t) {
        if (!next || t < *next) next = t;
    };
    if (hostProbingStarted_ && hostPhase_ != Phase::Established) consider(hostNextAction_);
    for (const auto& [id, r] : registrations_) {
        if (r->phase != Phase::Established) consider(r->nextAction);
    }
    for (const auto& answer : delayedAnswers_) consider(answer.due);
    for (const auto& [id, b] : browses_) consider(b->nextQuery);
    for (const auto& [id, r] : resolves_) {
        if (!r->delivered) consider(r->nextQuery);
    }
    if (const auto cached = cache_.nextDeadline()) consider(*cached);
    return next;
}

void Responder::flushNotifications() {
    for (auto& [id, events] : pendingBrowseEvents_) {
        for (size_t i = 0; i < events.size(); ++i) {
            BrowseEvent event = events[i];
            // Of three events in a batch, the first two say that more is coming and the last does
            // not.
            event.moreComing = i + 1 < events.size();
            const Id browseId = id;
            notifications_.push_back([this, browseId, event] {
                auto found = browses_.find(browseId);
                if (found == browses_.end() || !found->second->callback) return;
                auto callback = found->second->callback; // the browse may be stopped inside
                callback(event);
            });
        }
    }
    pendingBrowseEvents_.clear();
    // A callback may call the responder and so arrive here again. That inner call leaves its
    // notifications in the queue and returns, and the outer loop delivers them after the current
    // callback, so callbacks run one at a time and in order.
    if (notifying_) return;
    notifying_ = true;
    while (!notifications_.empty()) {
        // Taken off the queue before the call, since the callback may append to it.
        auto next = std::move(notifications_.front());
        notifications_.pop_front();
        next();
    }
    notifying_ = false;
}

} // namespace platform::mdns
