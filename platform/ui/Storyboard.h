#pragma once
// Storyboards and nibs as the project's own layout files: JSON files named
// "<name>.layout" in the main bundle. A storyboard holds controllers (each
// with its root view, segues and an optional identifier) and names the
// initial one; a nib holds top-level views. Views name a class of the class
// registry, a frame, images, texts, outlets, actions per control event and
// gesture recognizers. docs/layout-format.md describes the format.
//
// A file that cannot be read or does not follow the format is refused with a
// LayoutError naming the file, the element and the line ("Main.layout:
// controllers[0].view.subviews[2]: unknown class \"Buton\" (line 14)").

#include "platform/ui/LayoutOwner.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::ui {

class View;
class ViewController;

class LayoutError : public std::runtime_error {
public:
    // `line` counts from 1; 0 when it is not known.
    LayoutError(std::string file, std::string element, std::string problem, size_t line = 0)
        : std::runtime_error(file + ": " + (element.empty() ? "" : element + ": ") + problem +
                             (line > 0 ? " (line " + std::to_string(line) + ")" : "")),
          file_(std::move(file)), element_(std::move(element)), problem_(std::move(problem)), line_(line) {}
    const std::string& file() const { return file_; }
    const std::string& element() const { return element_; }
    const std::string& problem() const { return problem_; }
    size_t line() const { return line_; }

private:
    std::string file_, element_, problem_;
    size_t line_ = 0;
};

struct LayoutDocument;

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    // From the main bundle; throws LayoutError.
    static std::shared_ptr<Storyboard> named(const std::string& name);
    static std::shared_ptr<Storyboard> fromFile(const std::string& path);
    // `fileName` names the text in errors.
    static std::shared_ptr<Storyboard> fromText(const std::string& text, const std::string& fileName);
    ~Storyboard();

    const std::string& fileName() const;
    // A new instance of the initial controller; throws LayoutError when there is none.
    std::shared_ptr<ViewController> instantiateInitialViewController();
    // Throws LayoutError for an unknown identifier.
    std::shared_ptr<ViewController> instantiateViewController(const std::string& identifier);

    // Used by controllers made from this storyboard.
    std::shared_ptr<View> loadView(ViewController& controller, const std::string& controllerId);
    bool performSegue(ViewController& source, const std::string& controllerId, const std::string& identifier,
                      View* sender);

    explicit Storyboard(std::unique_ptr<LayoutDocument> document);

private:
    std::shared_ptr<ViewController> instantiate(const std::string& controllerId, int depth);
    std::unique_ptr<LayoutDocument> document_;
};

class Nib {
public:
    // The top-level views of "<name>.layout", outlets and actions wired to
    // `owner` (may be null); throws LayoutError.
    static std::vector<std::shared_ptr<View>> load(const std::string& name, LayoutOwner* owner);
    static std::vector<std::shared_ptr<View>> loadText(const std::string& text, const std::string& fileName,
                                                       LayoutOwner* owner);
};

} // namespace platform::ui
