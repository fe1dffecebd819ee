#pragma once
// What the page process may still ask of the kernel once it has read its
// fonts and set its limits (detail/PagePainter.h). A page that takes the
// engine over can then make nothing and reach nothing outside its socket:
// asking for a file to write, a socket, a process, a signal to another
// process, or a change to any file's name, mode or length ends the process
// on the spot (SIGSYS); opening a file to read is refused (EACCES), which the
// engine meets as a font it lacks. Threads may still be started, and what
// the allocator, the sanitizers and the drawing code need is left alone.

namespace platform::ui::detail {

// Puts the filter on every thread of this process, for good. False when the
// kernel refuses it: the process must then not read the page.
bool confineSyscalls();

} // namespace platform::ui::detail
