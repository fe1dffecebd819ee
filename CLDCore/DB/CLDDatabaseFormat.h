#pragma once
// Rewrites a format text into a query with "?" parameters and the matching
// argument list, for executeQueryWithFormat and executeUpdateWithFormat.
//
//   conversion         argument read              parameter value
//   %@                 const platform::Value*    the value; a null pointer, nil
//                                                or null writes NULL into the text
//   %c                 int                       a one-character string
//   %s                 const char* (UTF-8)       a string
//   %d %D %i           int                       a number
//   %u %U              unsigned int              a number
//   %hi %hu            int                       a short / unsigned short number
//   %qi %qu            64-bit                    a number
//   %f                 double                    a number
//   %g                 double                    a number (narrowed to float)
//   %ld %lu            long                      a number
//   %lld %llu          64-bit                    a number
//
// A "%" is never copied. Any other character after a "%" (a second "%", or an
// "h", "q" or "l" not followed by one of the letters above) is copied and
// reads no argument; "%ll" followed by anything but "d" or "u" copies one "l".
// The character after a copied "%%" again counts as a conversion.

#include "platform/foundation/Value.h"

#include <cstdarg>
#include <string>
#include <vector>

void CLDDatabaseExtractSQL(const char* format, va_list arguments, std::string& sql,
                           std::vector<platform::Value>& values);
