/*
 * Turns reports about devices (listed, reached, connected, heard, failed) into two lists for the
 * caller: whom to dial now, from due(), and whom to drop now, from overdue(). The records in
 * peers_ and announcers_ hold the state, and the sorted sets are indexes whose keys are copied
 * from it, so a change to a filed device goes between unfile() and file(), and a change to a
 * turn's rotation key through changeReady(). A device moves from waiting_ to its turn's ready set,
 * then in flight, then connected, and failed() brings it back to waiting. overdue() only names
 * devices: their places stay taken until the caller reports them to failed().
 */
#include "app/networking/ConnectionScheduler.h"

#include <algorithm>

// Failures 1, 2 and 3 give 1, 2 and 4 seconds; the fourth gives the parked delay of 300 seconds.
// The early returns also keep the shift count between 0 and 2.
int64_t ConnectionScheduler::retryDelay(int failures) {
    if (failures <= 0) return 0;
    if (failures >= kMaxQuickAttempts) return kParkedDelay;
    return kFirstRetryDelay << (failures - 1);
}

// The result is a key in deadlines_, so startedAt, reached and reachedAt may change only while the
// device is unfiled.
int64_t ConnectionScheduler::deadlineOf(const Peer& peer) {
    return peer.reached ? peer.reachedAt + kGreetingTimeout : peer.startedAt + kAttemptTimeout;
}

// With 4 failures or fewer the share is 16; 5, 6, 7 and 8 give 8, 4, 2 and 1. The turn's count
// stops at 8, so the shift never goes past 4.
size_t ConnectionScheduler::shareOf(const Turn& turn) {
    // A few failures in a row are any network's; past them each one halves the share.
    return std::max<size_t>(1, kMaxPeersPerAnnouncer >> std::max(0, turn.failures - kMaxQuickAttempts));
}

// The sets find entries by value, so the peer must still hold exactly what it held when filed. If
// a key field changed first, the erase would miss and leave a stale entry naming the device.
void ConnectionScheduler::unfile(const std::string& name, const Peer& peer) {
    if (peer.phase == Phase::InFlight) {
        inFlight_.erase({peer.startedAt, name});
        deadlines_.erase({deadlineOf(peer), name});
        if (!peer.useful) --silentInFlight_;
        changeReady(peer.announcer, [](Turn& turn) { --turn.inFlight; });
    }
    if (peer.phase == Phase::Connected) {
        --connected_;
        (peer.useful ? heard_ : silent_).erase({peer.connectedAt, name});
        changeReady(peer.announcer, [](Turn& turn) { --turn.connected; });
    }
    if (peer.phase != Phase::Idle) return;
    forgettable_.erase({peer.firstSeen, name});
    if (!peer.listed) return;
    // Erased without looking at attempts: for a device already tried there is no entry, and
    // erasing a missing key does nothing.
    untried_.erase({peer.firstSeen, name});
    // The useful flag and firstSeen are negated because sets sort upwards: useful devices come
    // first, and the one seen last comes first among equals. file() has to build the same tuple.
    if (peer.ready) changeReady(peer.announcer, [&](Turn& turn) { turn.ready.erase({!peer.useful, peer.failures, -peer.firstSeen, name}); });
    else waiting_.erase({peer.retryAt, name});
}

// An idle device that is not listed enters forgettable_ alone, so it can be forgotten but not
// attempted. A listed one is also in either its turn's ready set or waiting_, never both.
void ConnectionScheduler::file(const std::string& name, const Peer& peer) {
    if (peer.phase == Phase::InFlight) {
        inFlight_.emplace(peer.startedAt, name);
        deadlines_.emplace(deadlineOf(peer), name);
        if (!peer.useful) ++silentInFlight_;
        changeReady(peer.announcer, [](Turn& turn) { ++turn.inFlight; });
    }
    if (peer.phase == Phase::Connected) {
        ++connected_;
        (peer.useful ? heard_ : silent_).emplace(peer.connectedAt, name);
        changeReady(peer.announcer, [](Turn& turn) { ++turn.connected; });
    }
    if (peer.phase != Phase::Idle) return;
    forgettable_.emplace(peer.firstSeen, name);
    if (!peer.listed) return;
    if (peer.attempts == 0) untried_.emplace(peer.firstSeen, name);
    if (peer.ready) changeReady(peer.announcer, [&](Turn& turn) { turn.ready.emplace(!peer.useful, peer.failures, -peer.firstSeen, name); });
    else waiting_.emplace(peer.retryAt, name);
}

// Uses >= because a share can shrink below what is already held: a turn with 10 places whose fifth
// failure cuts its share to 8 stays out of the rotation until it holds 7.
bool ConnectionScheduler::holdsItsShare(const Turn& turn) {
    return turn.inFlight + turn.connected >= shareOf(turn);
}

// The tighter of two limits: with 62 connected and 1 in flight, 3 attempts could still start but
// only 1 place is left, so the result is 1. The inner min() calls keep the unsigned subtractions
// from wrapping.
size_t ConnectionScheduler::freePlaces(size_t inFlight) const {
    const size_t held = connected_ + inFlight;
    return std::min(kMaxInFlight - std::min(inFlight, kMaxInFlight), kMaxPeers - std::min(held, kMaxPeers));
}

// The rotation key is computed from the turn itself, so the old entry is erased before the change
// and a new one inserted after it. A turn whose ready set is empty or whose share is used up has
// no entry, which is why both tests are repeated after the change.
void ConnectionScheduler::changeReady(Announcer turn, const std::function<void(Turn&)>& change) {
    Turn& t = announcers_.at(turn);
    const auto inRotation = [&] { return !t.ready.empty() && !holdsItsShare(t); };
    const auto key = [&] {
        return RotationKey{std::get<0>(*t.ready.begin()), t.failures, t.lastServed, -t.firstSeen, turn};
    };
    if (inRotation()) rotation_.erase(key());
    change(t);
    if (inRotation()) rotation_.insert(key());
}

// With 254 turns a new announcer still gets its own; with 255 it is sent to the shared turn, which
// is or becomes part of the 256. Each call counts one remembered device, to be balanced by one
// leaveTurn().
ConnectionScheduler::Announcer ConnectionScheduler::turnFor(Announcer announcer, int64_t now) {
    // The shared turn is counted among the bound, so it keeps the last place.
    const bool known = announcers_.count(announcer) != 0;
    const Announcer turn = known || announcers_.size() + 1 < kMaxAnnouncers || announcer == kSharedTurn
                               ? announcer
                               : kSharedTurn;
    Turn& t = announcers_[turn];
    if (t.remembered++ == 0) t.firstSeen = now;
    return turn;
}

// Call only after unfile(): that still looks the turn up with at(), which throws once the turn is
// erased. The turn's failure count goes with it.
void ConnectionScheduler::leaveTurn(Announcer turn) {
    const auto found = announcers_.find(turn);
    if (--found->second.remembered == 0) announcers_.erase(found);
}

bool ConnectionScheduler::listed(const std::string& name, Announcer announcer, int64_t now) {
    auto found = peers_.find(name);
    if (found == peers_.end()) {
        if (peers_.size() >= kMaxRemembered) forgetOldest();
        found = peers_.emplace(name, Peer{}).first;
        // A wait that ends now lets the next promote() make the device ready without delay.
        found->second.retryAt = now;
        found->second.firstSeen = now;
        found->second.announcer = turnFor(announcer, now);
    } else if (found->second.listed) {
        return false;
    } else {
        unfile(name, found->second);
        if (found->second.announcer != announcer) {
            // The device is unfiled here, so the old turn no longer counts its place; file() below
            // charges that place to the new turn, even for a device in flight or connected.
            leaveTurn(found->second.announcer);
            found->second.announcer = turnFor(announcer, now);
        }
    }
    Peer& peer = found->second;
    peer.listed = true;
    // Being listed again does not shorten a wait: retryAt is kept, and the device goes back
    // through waiting_ until promote() finds that time passed.
    peer.ready = false;
    ++listedCount_;
    file(name, peer);
    return true;
}

void ConnectionScheduler::unlisted(const std::string& name) {
    const auto found = peers_.find(name);
    if (found == peers_.end() || !found->second.listed) return;
    unfile(name, found->second);
    found->second.listed = false;
    found->second.ready = false;
    --listedCount_;
    file(name, found->second);
}

void ConnectionScheduler::unlistAll() {
    // Safe to call while iterating, since unlisted() changes records but neither adds nor removes
    // entries of peers_.
    for (const auto& [name, peer] : peers_) unlisted(name);
}

// Only idle devices are in forgettable_, so an attempt or connection never loses its record here.
void ConnectionScheduler::forgetOldest() {
    if (forgettable_.empty()) return;
    // A copy, because unfile() erases the set entry this string comes from.
    const std::string name = forgettable_.begin()->second;
    const auto found = peers_.find(name);
    unfile(name, found->second);
    if (found->second.listed) --listedCount_;
    leaveTurn(found->second.announcer);
    peers_.erase(found);
}

// Unfiling removes the first entry of waiting_ and filing puts the device into a ready set
// instead, so the loop advances and ends.
void ConnectionScheduler::promote(int64_t now) {
    while (!waiting_.empty() && waiting_.begin()->first <= now) {
        const std::string name = waiting_.begin()->second;
        Peer& peer = peers_.at(name);
        unfile(name, peer);
        peer.ready = true;
        file(name, peer);
    }
}

// The rotation is read afresh for each place, because serving a turn moves it. With four free
// places, equal failures, nobody heard or served before, and the newer host A having many devices
// against B's one, the places go to A, B, A, A.
std::vector<std::string> ConnectionScheduler::due(int64_t now) {
    promote(now);
    std::vector<std::string> names;
    while (freePlaces(inFlight_.size()) > 0 && !rotation_.empty()) {
        const Announcer turn = std::get<Announcer>(*rotation_.begin());
        const std::string name = std::get<3>(*announcers_.at(turn).ready.begin());
        // Useful devices sort first both within a turn and in the rotation, so if this one was
        // never heard, no turn left has a heard one to offer and stopping skips nobody.
        Peer& peer = peers_.at(name);
        // The best device left was never heard: it waits for a place kept by silence to be given up.
        if (!peer.useful && silentPlaces() >= kMaxSilentPeers) break;
        unfile(name, peer);
        // A running count instead of the time, so turns served in the same call, with the same
        // `now`, still have an order.
        changeReady(turn, [&](Turn& t) { t.lastServed = ++served_; });
        peer.ready = false;
        peer.phase = Phase::InFlight;
        peer.startedAt = now;
        peer.reached = false;
        ++peer.attempts;
        file(name, peer);
        names.push_back(name);
    }
    return names;
}

// Moves the deadline: an attempt started at 0 and reached at 3 s is due at 6 s instead of 4 s. A
// repeated report is ignored, so it cannot push the deadline further.
void ConnectionScheduler::reached(const std::string& name, int64_t now) {
    const auto found = peers_.find(name);
    if (found == peers_.end() || found->second.phase != Phase::InFlight || found->second.reached) return;
    unfile(name, found->second);
    found->second.reached = true;
    found->second.reachedAt = now;
    file(name, found->second);
}

// The failure counts are left alone: a greeting alone does not clear them, heard() does.
void ConnectionScheduler::connected(const std::string& name, int64_t now) {
    const auto found = peers_.find(name);
    if (found == peers_.end() || found->second.phase != Phase::InFlight) return;
    Peer& peer = found->second;
    unfile(name, peer);
    peer.phase = Phase::Connected;
    peer.connectedAt = now;
    file(name, peer);
}

void ConnectionScheduler::heard(const std::string& name) {
    const auto found = peers_.find(name);
    if (found == peers_.end() || found->second.useful) return;
    Peer& peer = found->second;
    unfile(name, peer);
    peer.useful = true;
    peer.failures = 0;
    // The turn's failures are part of its rotation key and set its share, so clearing them can
    // bring it back into the rotation.
    changeReady(peer.announcer, [](Turn& turn) { turn.failures = 0; });
    file(name, peer);
}

// Takes an attempt or a connection, and ignores an idle device, so reporting the same end twice
// counts once. A third failure in a row at 10 s sets retryAt to 14 s.
void ConnectionScheduler::failed(const std::string& name, int64_t now) {
    const auto found = peers_.find(name);
    if (found == peers_.end() || found->second.phase == Phase::Idle) return;
    Peer& peer = found->second;
    unfile(name, peer);
    peer.phase = Phase::Idle;
    peer.failures = std::min(peer.failures + 1, kMaxQuickAttempts);
    peer.retryAt = now + retryDelay(peer.failures);
    peer.ready = false;
    changeReady(peer.announcer, [](Turn& turn) { turn.failures = std::min(turn.failures + 1, kMaxCountedFailures); });
    file(name, peer);
}

// With equal failures, a holder with two attempts yields one and a holder with a single attempt
// keeps it. A holder with 3 failures yields even its only attempt to a claimer with 1.
bool ConnectionScheduler::yields(const Turn& holder, size_t held, const Turn& claimer, bool bestAnswered) {
    const int claimerFailures = bestAnswered ? 0 : claimer.failures;
    return holder.failures > claimerFailures || (held > 1 && holder.failures == claimerFailures);
}

ConnectionScheduler::Claimed ConnectionScheduler::claimed(size_t free, const std::set<std::string>& timedOut) const {
    Claimed result;
    std::map<Announcer, size_t> endedOf;
    // Turns in the order due() serves them: the free places go first, then
    // each claiming turn ends one attempt; a turn that must wait stops the
    // walk, since a place freed behind it would be its own.
    for (const auto& entry : rotation_) {
        if (free > 0) {
            --free;
            continue;
        }
        const Announcer key = std::get<Announcer>(entry);
        const bool bestAnswered = !std::get<0>(entry);
        const Turn& turn = announcers_.at(key);
        // A host with an attempt under way has to wait for its turn.
        if (turn.inFlight > 0) break;
        std::optional<TimeKey> victim;
        std::pair<int, size_t> victimRank{-1, 0}; // its holder's failures, then places
        // Attempts are visited oldest first and only a strictly higher rank replaces the victim,
        // so the oldest wins a tie. Failures weigh before places: a holder with 3 failures and 1
        // attempt ranks above one with 1 failure and 3 attempts.
        for (const auto& attempt : inFlight_) {
            const Peer& peer = peers_.at(attempt.second);
            if (peer.useful || peer.announcer == key || timedOut.count(attempt.second)) continue;
            const Turn& holder = announcers_.at(peer.announcer);
            // Leaves out attempts this walk has already chosen, so a holder that had two counts as
            // having one for the next claimer.
            const size_t held = holder.inFlight - endedOf[peer.announcer];
            const bool ended = std::find(result.ended.begin(), result.ended.end(), attempt) != result.ended.end();
            const std::pair<int, size_t> rank{holder.failures, held};
            if (ended || !yields(holder, held, turn, bestAnswered) || rank <= victimRank) continue;
            victim = attempt;
            victimRank = rank;
        }
        if (!victim) break;
        result.ended.push_back(*victim);
        ++endedOf[peers_.at(victim->second).announcer];
        // Recorded so that makingRoom() does not end a second attempt for the same device.
        result.forDevices.insert(std::get<3>(*turn.ready.begin()));
    }
    return result;
}

std::vector<ConnectionScheduler::TimeKey> ConnectionScheduler::makingRoom(size_t free, const Claimed& claims) const {
    // The newest untried devices take the free places first; each one left
    // over may end the oldest attempt to a device seen before it that never
    // connected, of its own announcer or of one holding more than one place:
    // a flood of new devices from one host never ends the one attempt of
    // another (the friend's, slow to resolve on a busy network). At most
    // kMaxInFlight of each to look at.
    std::vector<TimeKey> newest;
    for (auto it = untried_.rbegin(); it != untried_.rend() && newest.size() < kMaxInFlight; ++it)
        if (!claims.forDevices.count(it->second) && !holdsItsShare(announcers_.at(peers_.at(it->second).announcer)))
            newest.push_back(*it);
    std::vector<TimeKey> ended;
    std::map<Announcer, size_t> endedOf;
    for (const auto& attempt : claims.ended) ++endedOf[peers_.at(attempt.second).announcer];
    // Indexes the next device to be served. With one free place, newest[0] takes it and newest[1]
    // is the first that may end an attempt.
    size_t served = free;
    for (const auto& attempt : inFlight_) {
        if (served >= newest.size()) break;
        const Peer& peer = peers_.at(attempt.second);
        // Compares firstSeen, then name, so devices listed at the same instant still have a strict
        // order and cannot end each other's attempts in turn.
        if (peer.useful || !(TimeKey{peer.firstSeen, attempt.second} < newest[served])) continue;
        if (std::find(claims.ended.begin(), claims.ended.end(), attempt) != claims.ended.end()) continue;
        const size_t held = announcers_.at(peer.announcer).inFlight - endedOf[peer.announcer];
        if (held <= 1 && peers_.at(newest[served].second).announcer != peer.announcer) continue;
        ended.push_back(attempt);
        ++endedOf[peer.announcer];
        ++served;
    }
    // Follows the order of inFlight_, oldest start first; overdue() and nextDeadline() both rely
    // on that.
    return ended;
}

std::optional<ConnectionScheduler::TimeKey> ConnectionScheduler::givingWay() const {
    // Only for the turn due() serves next, holding no attempt (a host claims
    // one place at a time), when what holds it back is a place, not the
    // attempts in flight.
    if (rotation_.empty() || inFlight_.size() >= kMaxInFlight) return std::nullopt;
    const Announcer key = std::get<Announcer>(*rotation_.begin());
    const Turn& claimer = announcers_.at(key);
    const bool bestUseful = !std::get<0>(*rotation_.begin());
    const bool full = connected_ + inFlight_.size() >= kMaxPeers;
    if (claimer.inFlight > 0 || !(full || (!bestUseful && silentPlaces() >= kMaxSilentPeers))) return std::nullopt;
    // Of another announcer that failed at least as often as the claimer and
    // holds more than `least` places, the one holding most places, then
    // connected longest ago; due `after` its connection.
    const int claimerFailures = bestUseful ? 0 : claimer.failures;
    // The sets run by connection time and a holder must hold strictly more to replace the victim,
    // so among equals the longest connected is kept. The time returned may lie in the future:
    // overdue() waits for it and nextDeadline() reports it.
    const auto pick = [&](const std::set<TimeKey>& connections, size_t least, int64_t after) {
        std::optional<TimeKey> victim;
        size_t victimHolds = least;
        for (const auto& [connectedAt, name] : connections) {
            const Announcer announcer = peers_.at(name).announcer;
            const Turn& holder = announcers_.at(announcer);
            const size_t holds = holder.connected + holder.inFlight;
            if (announcer == key || holder.failures < claimerFailures || holds <= victimHolds) continue;
            victim = TimeKey{connectedAt + after, name};
            victimHolds = holds;
        }
        return victim;
    };
    // One never heard, once its grace is over; failing that, with every place
    // held, one of a host holding more than the claimer's and one more, at once.
    if (const auto silent = pick(silent_, 0, kHearingGrace)) return silent;
    if (!full) return std::nullopt;
    // The claimer has nothing in flight here, so connected is all it holds. With 1 place it can
    // take only from a holder of 3 or more, which leaves 2 each and no ground for taking the place
    // back.
    return pick(heard_, claimer.connected + 1, 0);
}

std::vector<std::string> ConnectionScheduler::overdue(int64_t now) {
    promote(now);
    std::vector<std::string> names;
    for (auto attempt = deadlines_.begin(); attempt != deadlines_.end() && attempt->first <= now; ++attempt)
        names.push_back(attempt->second);
    const std::set<std::string> timedOut(names.begin(), names.end());
    // Places of timed-out attempts count as free already, so no other attempt is ended for a
    // device that can use one of them.
    const size_t free = freePlaces(inFlight_.size() - timedOut.size());
    const Claimed claims = claimed(free, timedOut);
    for (const auto& [startedAt, name] : claims.ended) names.push_back(name);
    for (const auto& [startedAt, name] : makingRoom(free, claims)) {
        // The list is ordered by start time, so after the first attempt that is too young the rest
        // are too. Attempts ended by claims, added above, have no such minimum age.
        if (now - startedAt < kPreemptAfter) break;
        // makingRoom() is not told which attempts timed out, so it may pick one that is already in
        // the list.
        if (!timedOut.count(name)) names.push_back(name);
    }
    // A connection gives way only when no attempt ends this time: those free places first.
    const auto victim = givingWay();
    if (names.empty() && victim && victim->first <= now) names.push_back(victim->second);
    return names;
}

// The result may already be past, since the current time is not consulted; the caller should then
// act at once. Devices already ready for a free place set no time here, as due() hands them out
// whenever it is called.
std::optional<int64_t> ConnectionScheduler::nextDeadline() const {
    std::optional<int64_t> next;
    const auto consider = [&](int64_t at) {
        if (!next || at < *next) next = at;
    };
    if (!waiting_.empty()) consider(waiting_.begin()->first);
    if (!deadlines_.empty()) consider(deadlines_.begin()->first);
    const size_t free = freePlaces(inFlight_.size());
    const auto room = makingRoom(free, claimed(free, {}));
    // The first entry started earliest, so it is the first to reach the minimum age.
    if (!room.empty()) consider(room.front().first + kPreemptAfter);
    if (const auto victim = givingWay()) consider(victim->first);
    return next;
}

int ConnectionScheduler::failures(const std::string& name) const {
    const auto found = peers_.find(name);
    return found == peers_.end() ? 0 : found->second.failures;
}

int ConnectionScheduler::announcerFailures(const std::string& name) const {
    const auto found = peers_.find(name);
    // at() cannot miss, because a turn exists for as long as it has a remembered device.
    return found == peers_.end() ? 0 : announcers_.at(found->second.announcer).failures;
}

