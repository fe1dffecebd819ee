#pragma once
// A screen that shows one product of the platform's store inside the
// application: loadProductWithParameters names the product (its store item
// identifier under kItemIdentifierParameter); the person's Done (or
// finish() from code) tells the delegate, which dismisses the screen. The
// store itself is not reachable from here: the page shows what it was asked
// to show, and loading reports failure for parameters without an identifier.
// Main thread only (checked in debug builds).

#include "platform/foundation/Value.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

class StoreProductViewController;

class StoreProductViewControllerDelegate {
public:
    virtual ~StoreProductViewControllerDelegate() = default;
    virtual void productViewControllerDidFinish(StoreProductViewController& controller) = 0;
};

class StoreProductViewController : public ViewController {
public:
    static constexpr const char* kItemIdentifierParameter = "id";

    std::string className() const override { return "StoreProductViewController"; }

    void setDelegate(std::weak_ptr<StoreProductViewControllerDelegate> delegate);
    // `completion` (may be empty) hears on the main queue whether the product
    // could be shown, and why not.
    void loadProductWithParameters(
        const platform::Value& parameters,
        std::function<void(bool loaded, const std::optional<std::string>& error)> completion = {});
    // The identifier of the product shown (empty before a successful load).
    const std::string& productIdentifier() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "StoreProductViewController");
        return productIdentifier_;
    }

    // Done: tells the delegate.
    void finish();

    void loadView() override;

private:
    void refresh() WT_REQUIRES(sequence_);

    WT_SEQUENCE_AFFINITY(sequence_);
    std::weak_ptr<StoreProductViewControllerDelegate> delegate_ WT_GUARDED_BY(sequence_);
    std::string productIdentifier_ WT_GUARDED_BY(sequence_);
};

} // namespace platform::ui
