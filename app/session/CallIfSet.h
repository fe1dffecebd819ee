#pragma once
// Calls an optional service or hook: one that was not handed in does nothing.

#include <utility>

namespace session {

template <class Function, class... Arguments>
void callIfSet(const Function& function, Arguments&&... arguments) {
    if (function)
        function(std::forward<Arguments>(arguments)...);
}

} // namespace session
