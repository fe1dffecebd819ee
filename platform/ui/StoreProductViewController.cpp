/*
 * Keeps the identifier of the product asked for and shows it on a plain page with a Done button.
 * Loading and view creation may come in either order, because both end in refresh(), which copies
 * the identifier into the label once there is one. Done runs finish(), which tells the delegate if
 * it still exists.
 */
#include "platform/ui/StoreProductViewController.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"

#include <cmath>

namespace platform::ui {
namespace {

// The identifier as text: a string as it stands, a whole number without a fraction.
std::optional<std::string> identifierText(const platform::Value& value) {
    if (value.isString() && !value.stringOr().empty())
        return value.stringOr();
    if (value.isNumber()) {
        const double number = value.doubleValue();
        // Below 1e15 a double holds whole numbers exactly and the cast cannot overflow: 42.0 gives
        // "42", while 42.5, -1 and NaN give nothing.
        if (number >= 0 && std::floor(number) == number && number < 1e15)
            return std::to_string(static_cast<long long>(number));
    }
    return std::nullopt;
}

} // namespace

void StoreProductViewController::setDelegate(std::weak_ptr<StoreProductViewControllerDelegate> delegate) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "StoreProductViewController");
    delegate_ = std::move(delegate);
}

void StoreProductViewController::loadProductWithParameters(
    const platform::Value& parameters,
    std::function<void(bool, const std::optional<std::string>&)> completion) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "StoreProductViewController");
    const auto identifier = identifierText(parameters[kItemIdentifierParameter]);
    std::optional<std::string> error;
    // A failed load leaves the earlier identifier in place, so the page goes on showing that
    // product.
    if (identifier)
        productIdentifier_ = *identifier;
    else
        error = std::string("the parameters name no product (\"") + kItemIdentifierParameter + "\")";
    refresh();
    // Queued rather than called, so the caller hears the result only after this method has
    // returned, on failure too.
    if (completion)
        platform::DispatchQueue::main()->async([completion, error] { completion(!error, error); });
}

void StoreProductViewController::finish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "StoreProductViewController");
    if (auto delegate = delegate_.lock())
        delegate->productViewControllerDidFinish(*this);
}

void StoreProductViewController::loadView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "StoreProductViewController");
    const Rect screen = Screen::bounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor(Color::whiteColor());
    auto done = std::make_shared<Button>(Rect{{screen.size.width - 88, 24}, {80, 36}});
    done->setTitle("Done");
    done->setTitleColor(Color::rgba(0, 0.478, 1));
    done->setAccessibilityIdentifier("store-done");
    // Held weakly, since a strong pointer in the button's action would keep the controller alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    done->addAction(ControlEvent::TouchUpInside, [weak](Control&) {
        if (auto self = std::dynamic_pointer_cast<StoreProductViewController>(weak.lock()))
            self->finish();
    });
    root->addSubview(done);
    auto product = std::make_shared<Label>(Rect{{12, 80}, {screen.size.width - 24, 40}});
    product->setAccessibilityIdentifier("store-product");
    product->setFont(Font::boldSystem(18));
    product->setTextAlignment(TextAlignment::Center);
    root->addSubview(product);
    setView(root);
    // A product named before the view existed is filled in here.
    refresh();
}

void StoreProductViewController::refresh() {
    if (!isViewLoaded())
        return;
    if (auto product = dynamic_cast<Label*>(view()->viewWithIdentifier("store-product")))
        product->setText(productIdentifier_.empty() ? std::string() : "Product " + productIdentifier_);
}

} // namespace platform::ui
