#pragma once
// What a layout file may connect to: named outlets (views stored into the
// owner's members) and named actions (the owner's handlers). A controller or
// a view that loads a layout binds its outlets and actions by name first,
// usually in its constructor:
//     bindOutlet("playButton", playButton_);
//     bindAction("onPlay:", [this](View* sender) { onPlay(sender); });
// A view class that is itself an owner is wired like a nib's own top-level
// view: the outlets and actions of the views inside it go to it first (to the
// file's owner when it does not know the name), and awakeFromLayout runs once
// everything the file built is wired.
// An outlet is optional unless bound as OutletKind::Required: loading a
// layout that leaves a required outlet unconnected fails with a LayoutError
// naming the outlet, instead of leaving a null the owner trips over later.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::ui {

class View;

class LayoutOwner {
public:
    using ActionHandler = std::function<void(View* sender)>;
    enum class OutletResult { Set, Unknown, WrongClass };
    enum class OutletKind { Optional, Required };

    virtual ~LayoutOwner() = default;

    // For a view that is an owner: called once the layout holding it is built and wired.
    virtual void awakeFromLayout() {}

    template <typename T>
    void bindOutlet(const std::string& name, std::shared_ptr<T>& slot, OutletKind kind = OutletKind::Optional) {
        if (kind == OutletKind::Required) required_.insert(name);
        outlets_[name] = [&slot](const std::shared_ptr<View>& view) {
            auto typed = std::dynamic_pointer_cast<T>(view);
            if (view && !typed) return false;
            slot = std::move(typed);
            return true;
        };
    }
    template <typename T>
    void bindOutlet(const std::string& name, std::weak_ptr<T>& slot, OutletKind kind = OutletKind::Optional) {
        if (kind == OutletKind::Required) required_.insert(name);
        outlets_[name] = [&slot](const std::shared_ptr<View>& view) {
            auto typed = std::dynamic_pointer_cast<T>(view);
            if (view && !typed) return false;
            slot = typed;
            return true;
        };
    }
    void bindAction(const std::string& name, ActionHandler handler) { actions_[name] = std::move(handler); }

    OutletResult setOutlet(const std::string& name, const std::shared_ptr<View>& view) {
        auto found = outlets_.find(name);
        if (found == outlets_.end()) return OutletResult::Unknown;
        if (!found->second(view)) return OutletResult::WrongClass;
        connected_.insert(name);
        return OutletResult::Set;
    }
    // The required outlets no layout has connected yet, by name.
    std::vector<std::string> unconnectedRequiredOutlets() const {
        std::vector<std::string> missing;
        for (const auto& name : required_)
            if (!connected_.contains(name)) missing.push_back(name);
        return missing;
    }
    // nullptr when no action has that name.
    const ActionHandler* action(const std::string& name) const {
        auto found = actions_.find(name);
        return found == actions_.end() ? nullptr : &found->second;
    }

private:
    std::map<std::string, std::function<bool(const std::shared_ptr<View>&)>> outlets_;
    std::map<std::string, ActionHandler> actions_;
    std::set<std::string> required_;
    std::set<std::string> connected_;
};

} // namespace platform::ui
