/*
 * Turns a printf-like format into SQL text with "?" parameters, and collects the arguments in the
 * order their marks appear. A single pass looks at each character together with the one before it;
 * a character after "%" selects which type to pull from the argument list. Values thus travel
 * beside the SQL instead of inside it, with a null object as the one exception, written as the
 * word NULL. For example, "a = %d" with 5 gives "a = ?" and the list [5].
 */
#include "CLDCore/DB/CLDDatabaseFormat.h"

#include <cstdint>
#include <cstring>

// Both outputs are appended to, not cleared. The argument types must match the format exactly,
// since va_arg cannot check them, and the caller must not go on reading from the list afterwards.
void CLDDatabaseExtractSQL(const char* format, va_list arguments, std::string& sql,
                           std::vector<platform::Value>& values) {
    using platform::Value;
    const size_t length = std::strlen(format);
    char last = '\0';
    for (size_t i = 0; i < length; ++i) {
        const char current = format[i];
        std::string add(1, current);
        Value argument;
        bool nullObject = false;
        // Looks one past the current i, so it can be asked again after ++i, and never reads beyond
        // the end when the format stops in mid-conversion.
        const auto nextIs = [&](char wanted) { return i + 1 < length && format[i + 1] == wanted; };
        if (last == '%') {
            switch (current) {
            case '@': {
                const auto* object = va_arg(arguments, const Value*);
                if (object && object->hasValue())
                    argument = *object;
                else
                    nullObject = true;
                break;
            }
            case 'c':
                argument = Value(std::string(1, static_cast<char>(va_arg(arguments, int))));
                break;
            case 's': {
                const char* text = va_arg(arguments, const char*);
                // A null pointer becomes an empty string that is still bound, unlike a null object
                // under "%@".
                argument = Value(std::string(text ? text : ""));
                break;
            }
            case 'd':
            case 'D':
            case 'i':
                argument = Value(va_arg(arguments, int));
                break;
            case 'u':
            case 'U':
                argument = Value(va_arg(arguments, unsigned int));
                break;
            case 'h':
                if (nextIs('i')) {
                    ++i;
                    // Variadic calls promote short to int, so an int is read and then narrowed.
                    argument = Value(static_cast<short>(va_arg(arguments, int)));
                } else if (nextIs('u')) {
                    ++i;
                    argument = Value(static_cast<unsigned short>(va_arg(arguments, int)));
                }
                break;
            case 'q':
                if (nextIs('i')) {
                    ++i;
                    argument = Value(va_arg(arguments, long long));
                } else if (nextIs('u')) {
                    ++i;
                    // Stored as a signed 64-bit number: 18446744073709551615 becomes -1.
                    argument = Value(static_cast<int64_t>(va_arg(arguments, unsigned long long)));
                }
                break;
            case 'f':
                argument = Value(va_arg(arguments, double));
                break;
            case 'g':
                // Narrowing to float costs precision: 16777217 is bound as 16777216.
                argument = Value(static_cast<float>(va_arg(arguments, double)));
                break;
            case 'l':
                if (nextIs('d')) {
                    ++i;
                    argument = Value(va_arg(arguments, long));
                } else if (nextIs('u')) {
                    ++i;
                    argument = Value(static_cast<int64_t>(va_arg(arguments, unsigned long)));
                } else if (nextIs('l')) {
                    ++i;
                    if (nextIs('d')) {
                        ++i;
                        argument = Value(va_arg(arguments, long long));
                    } else if (nextIs('u')) {
                        ++i;
                        argument = Value(static_cast<int64_t>(va_arg(arguments, unsigned long long)));
                    }
                    // Otherwise the second "l" is passed over: one is copied.
                }
                break;
            default:
                break;
            }
        } else if (current == '%') {
            add.clear();
        }
        if (nullObject) {
            // Nothing is added to the values, so the marks and the list stay in step: "(%@, %d)"
            // with null and 7 gives "(NULL, ?)" and [7].
            add = "NULL";
        } else if (!argument.isNil()) {
            add = "?";
            values.push_back(std::move(argument));
        }
        sql += add;
        // For a longer conversion this is its first letter, such as the "l" of "%lld", so the text
        // after it is copied plainly.
        last = current;
    }
}
