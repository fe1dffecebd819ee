/*
 * Turns layout text into controllers and views in two stages. First parse() and the validate
 * functions check the text and index the controllers by id; only then does a Storyboard keep the
 * document, and its later calls build from it without repeating those checks. A Nib parses, checks
 * and builds in one call and keeps nothing. Faults travel as LayoutError: the checks name an
 * element by its path, and reportingLayoutErrors adds the line from the text.
 */
#include "platform/ui/Storyboard.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Button.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/detail/LayoutLines.h"
#include "platform/ui/detail/LayoutViews.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace platform::ui {

using nlohmann::json;

// One parsed file. controller() and controllerPath() look ids up with at(), which throws for an
// unknown one, so they are for ids that validateControllers has put in the index. A nib's document
// leaves the index empty.
struct LayoutDocument {
    std::string fileName;
    std::string text; // kept to tell the line of a fault found later
    json root;
    std::map<std::string, size_t> controllerIndex; // id -> position in "controllers"

    // Throws without a line; reportingLayoutErrors finds it later from the element's path.
    [[noreturn]] void fail(const std::string& element, const std::string& problem) const {
        throw LayoutError(fileName, element, problem);
    }
    const json& controller(const std::string& id) const { return root["controllers"][controllerIndex.at(id)]; }
    std::string controllerPath(const std::string& id) const {
        return "controllers[" + std::to_string(controllerIndex.at(id)) + "]";
    }
};

namespace {

// 4 × 1,048,576 = 4,194,304 bytes; a text of exactly this size still passes.
constexpr size_t kMaximumLayoutBytes = 4 << 20;

std::unique_ptr<LayoutDocument> parse(const std::string& text, const std::string& fileName) {
    auto document = std::make_unique<LayoutDocument>();
    document->fileName = fileName;
    if (text.size() > kMaximumLayoutBytes) document->fail({}, "the file is larger than 4 MiB");
    document->text = text;
    try {
        document->root = json::parse(text);
    } catch (const json::exception& error) {
        // Syntax errors and numbers beyond a double (1e999) alike, told where they are.
        if (auto fault = detail::jsonFault(text)) throw LayoutError(fileName, fault->path, fault->problem, fault->line);
        // Reached when jsonFault finds no place to point to; the library's own message is then all
        // there is to tell.
        document->fail({}, std::string("not valid JSON (") + error.what() + ")");
    }
    if (!document->root.is_object()) document->fail({}, "the top level must be an object");
    // A misspelt key is refused rather than ignored, so that a typing error cannot quietly drop
    // part of a layout.
    for (const auto& [key, value] : document->root.items())
        if (key != "controllers" && key != "views" && key != "initialController" && key != "format")
            document->fail(key, "unknown key");
    return document;
}

// Works in two passes. The first checks each controller by itself and fills controllerIndex; the
// second checks the references. A root or segue may therefore name a controller that stands
// further down the file, or its own.
void validateControllers(LayoutDocument& document) {
    const json& root = document.root;
    if (!root.contains("controllers")) return;
    if (!root["controllers"].is_array()) document.fail("controllers", "must be an array");
    const json& controllers = root["controllers"];
    for (size_t i = 0; i < controllers.size(); ++i) {
        const std::string path = "controllers[" + std::to_string(i) + "]";
        const json& c = controllers[i];
        if (!c.is_object()) document.fail(path, "must be an object");
        for (const auto& [key, value] : c.items())
            if (key != "id" && key != "class" && key != "identifier" && key != "view" && key != "segues" &&
                key != "root" && key != "title")
                document.fail(path + "." + key, "unknown key");
        if (!c.contains("id") || !c["id"].is_string()) document.fail(path, "needs a string \"id\"");
        for (const char* key : {"class", "identifier", "title"})
            if (c.contains(key) && !c[key].is_string()) document.fail(path + "." + key, "must be a string");
        const std::string id = c["id"];
        if (document.controllerIndex.count(id)) document.fail(path, "duplicate id \"" + id + "\"");
        document.controllerIndex[id] = i;
        // instantiate() uses the same default, so a change of one needs a change of the other.
        const std::string className = c.value("class", "ViewController");
        if (!ClassRegistry::hasViewController(className))
            document.fail(path, "unknown controller class \"" + className + "\"");
        if (c.contains("view")) detail::validateView(document.fileName, c["view"], path + ".view");
    }
    for (size_t i = 0; i < controllers.size(); ++i) {
        const std::string path = "controllers[" + std::to_string(i) + "]";
        const json& c = controllers[i];
        // The kind is tested first because get<std::string>() throws for anything but a string,
        // which would lose the element's path.
        auto known = [&](const json& id) { return id.is_string() && document.controllerIndex.count(id.get<std::string>()); };
        if (c.contains("root") && !known(c["root"])) document.fail(path + ".root", "names no controller");
        if (!c.contains("segues")) continue;
        if (!c["segues"].is_array()) document.fail(path + ".segues", "must be an array");
        for (size_t s = 0; s < c["segues"].size(); ++s) {
            const json& segue = c["segues"][s];
            const std::string seguePath = path + ".segues[" + std::to_string(s) + "]";
            if (!segue.is_object() || !segue.contains("identifier") || !segue["identifier"].is_string())
                document.fail(seguePath, "needs a string \"identifier\"");
            if (!segue.contains("destination") || !known(segue["destination"]))
                document.fail(seguePath + ".destination", "names no controller");
            // Must come before value() below, which throws a JSON error for a "kind" of another
            // type; here the fault still gets its element and so its line.
            if (segue.contains("kind") && !segue["kind"].is_string()) document.fail(seguePath + ".kind", "must be a string");
            const std::string kind = segue.value("kind", "push");
            if (kind != "push" && kind != "modal") document.fail(seguePath + ".kind", "must be \"push\" or \"modal\"");
        }
    }
    if (root.contains("initialController") &&
        (!root["initialController"].is_string() || !document.controllerIndex.count(root["initialController"])))
        document.fail("initialController", "names no controller");
}

// Shared by storyboards and nibs. A storyboard has its "views" checked too, although only
// Nib::loadText builds them.
void validateViews(LayoutDocument& document) {
    if (!document.root.contains("views")) return;
    if (!document.root["views"].is_array()) document.fail("views", "must be an array");
    for (size_t i = 0; i < document.root["views"].size(); ++i)
        detail::validateView(document.fileName, document.root["views"][i], "views[" + std::to_string(i) + "]");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LayoutError(path, {}, "cannot be read");
    std::ostringstream text;
    // An empty file leaves the text empty, which is not JSON and is refused by parse().
    text << in.rdbuf();
    return text.str();
}

std::string bundlePath(const std::string& name) {
    auto path = Bundle::main().pathForResource(name, "layout");
    if (!path) throw LayoutError(name + ".layout", {}, "no such layout file in the bundle");
    return *path;
}

// Whatever the JSON library throws (a value of an unexpected kind, a number
// out of range) becomes a LayoutError, so that a layout file's fault never
// escapes as another kind of exception; a fault in an element is told with
// the element's line in `text`.
template <typename Body>
auto reportingLayoutErrors(const std::string& fileName, const std::string& text, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const json::exception& error) {
        // The library's exception carries no element path, so this error has neither element nor
        // line.
        throw LayoutError(fileName, {}, std::string("unreadable value (") + error.what() + ")");
    } catch (const LayoutError& error) {
        // Nothing can be added when the line is already known or there is no element to look for;
        // the bare throw passes the same exception on.
        if (error.line() > 0 || error.element().empty()) throw;
        // An error at "controllers[0].segues[1].kind", say, is thrown again with the line on which
        // that element stands, if it can be found.
        const auto line = detail::lineOfPath(text, error.element());
        if (!line) throw;
        throw LayoutError(error.file(), error.element(), error.problem(), *line);
    }
}

// "layouts/Main.layout" gives "Main.layout"; a path without a slash comes back whole.
std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Constructor and destructor are defined here because unique_ptr needs the complete LayoutDocument
// to delete it, and the header only declares that type.
Storyboard::Storyboard(std::unique_ptr<LayoutDocument> document) : document_(std::move(document)) {}
Storyboard::~Storyboard() = default;

std::shared_ptr<Storyboard> Storyboard::named(const std::string& name) { return fromFile(bundlePath(name)); }

std::shared_ptr<Storyboard> Storyboard::fromFile(const std::string& path) {
    return fromText(readFile(path), baseName(path));
}

// The storyboard is made last, so none exists for a text that failed a check, and instantiate()
// can rely on the ids, classes and references it finds.
std::shared_ptr<Storyboard> Storyboard::fromText(const std::string& text, const std::string& fileName) {
    return reportingLayoutErrors(fileName, text, [&] {
        auto document = parse(text, fileName);
        validateControllers(*document);
        validateViews(*document);
        return std::make_shared<Storyboard>(std::move(document));
    });
}

const std::string& Storyboard::fileName() const { return document_->fileName; }

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() {
    return reportingLayoutErrors(document_->fileName, document_->text, [&] {
        if (!document_->root.contains("initialController")) document_->fail({}, "no initial controller");
        return instantiate(document_->root["initialController"], 0);
    });
}

std::shared_ptr<ViewController> Storyboard::instantiateViewController(const std::string& identifier) {
    return reportingLayoutErrors(document_->fileName, document_->text, [&] {
        // The index is a map sorted by id, so if two controllers share an identifier, the one with
        // the smaller id is made: "a" before "b", whatever their order in the file.
        for (const auto& [id, index] : document_->controllerIndex)
            if (document_->root["controllers"][index].value("identifier", "") == identifier) return instantiate(id, 0);
        // fail() never returns, which is why the lambda needs no return value here.
        document_->fail({}, "no controller with identifier \"" + identifier + "\"");
    });
}

// Makes a controller and, for a navigation controller, its root by recursion. The views are not
// built here but in loadView().
std::shared_ptr<ViewController> Storyboard::instantiate(const std::string& controllerId, int depth) {
    // Validation lets a controller name itself, or one that leads back to it, as root; this bound
    // ends such a loop. Depths 0 to 16 pass, so a chain of 17 controllers is made and the 18th is
    // refused.
    if (depth > 16) document_->fail(document_->controllerPath(controllerId), "navigation roots nest too deeply");
    const json& c = document_->controller(controllerId);
    auto controller = ClassRegistry::makeViewController(c.value("class", "ViewController"));
    // shared_from_this() needs a storyboard that a shared_ptr already owns, as fromText() returns
    // it.
    controller->storyboard_ = shared_from_this();
    // An empty id records that the file gives this controller no view.
    controller->layoutControllerId_ = c.contains("view") ? controllerId : "";
    controller->setTitle(c.value("title", ""));
    if (c.contains("root"))
        if (auto* navigation = dynamic_cast<NavigationController*>(controller.get()))
            navigation->setRootViewController(instantiate(c["root"], depth + 1));
    return controller;
}

// `controllerId` must belong to a controller with a "view": the document is read through a const
// reference, and a const lookup must not be made for an absent key.
std::shared_ptr<View> Storyboard::loadView(ViewController& controller, const std::string& controllerId) {
    return reportingLayoutErrors(document_->fileName, document_->text, [&] {
        const json& c = document_->controller(controllerId);
        const std::string path = document_->controllerPath(controllerId) + ".view";
        auto view = detail::buildView(document_->fileName, c["view"], path, &controller);
        // Checked after the build, because outlets are wired while the views are made and only
        // then can a missing one be told.
        detail::checkRequiredOutlets(document_->fileName, controller, path);
        return view;
    });
}

// Runs the first segue with this identifier and returns true; false means that the controller has
// none, and nothing was made or shown.
bool Storyboard::performSegue(ViewController& source, const std::string& controllerId, const std::string& identifier,
                              View* sender) {
    const json& c = document_->controller(controllerId);
    if (!c.contains("segues")) return false;
    for (const json& segue : c["segues"]) {
        if (segue["identifier"] != identifier) continue;
        auto destination =
            reportingLayoutErrors(document_->fileName, document_->text, [&] { return instantiate(segue["destination"], 0); });
        // Comes before the destination is shown, so the source can still set it up.
        source.prepareForSegue(identifier, *destination, sender);
        auto* navigation = source.navigationController();
        // A push needs a navigation controller around the source; without one it is presented like
        // a modal segue.
        if (segue.value("kind", "push") == "push" && navigation) navigation->pushViewController(destination, true);
        else source.presentViewController(destination, true);
        return true;
    }
    return false;
}

std::vector<std::shared_ptr<View>> Nib::load(const std::string& name, LayoutOwner* owner) {
    const std::string path = bundlePath(name);
    return loadText(readFile(path), baseName(path), owner);
}

std::vector<std::shared_ptr<View>> Nib::loadText(const std::string& text, const std::string& fileName,
                                                 LayoutOwner* owner) {
    return reportingLayoutErrors(fileName, text, [&] {
        auto document = parse(text, fileName);
        validateViews(*document);
        std::vector<std::shared_ptr<View>> views;
        // A file without "views" gives an empty list; otherwise the views keep the order of the
        // file.
        if (document->root.contains("views"))
            for (size_t i = 0; i < document->root["views"].size(); ++i)
                views.push_back(
                    detail::buildView(fileName, document->root["views"][i], "views[" + std::to_string(i) + "]", owner));
        // One check after all the views are built, since an outlet may be filled by any of them;
        // without an owner there are no outlets to check.
        if (owner) detail::checkRequiredOutlets(fileName, *owner, "views");
        return views;
    });
}

} // namespace platform::ui
