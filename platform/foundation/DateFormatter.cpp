#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Mutex.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <mutex>

namespace platform {

struct DateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format WT_PT_GUARDED_BY(lock);
    // Formatting and parsing mutate the formatter's calendar.
    platform::Mutex lock;
};

DateFormatter::DateFormatter(std::string_view pattern, std::string_view timeZone, std::string_view locale)
    : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(std::string(locale).c_str());
    if (icuLocale.isBogus())
        return;
    auto format = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size()))), icuLocale,
        status);
    if (U_FAILURE(status))
        return;
    const auto zoneId =
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), int32_t(timeZone.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(zoneId));
    // An unknown identifier yields the "Etc/Unknown" zone rather than failing.
    icu::UnicodeString resolved;
    zone->getID(resolved);
    if (resolved == icu::UnicodeString(u"Etc/Unknown"))
        return;
    format->adoptTimeZone(zone.release());
    format->setLenient(false);
    // No partial literals, no stray white space, no numeric fields in place of names.
    for (auto attribute : {UDAT_PARSE_ALLOW_WHITESPACE, UDAT_PARSE_ALLOW_NUMERIC,
                           UDAT_PARSE_PARTIAL_LITERAL_MATCH, UDAT_PARSE_MULTIPLE_PATTERNS_FOR_MATCH}) {
        format->setBooleanAttribute(attribute, false, status);
    }
    if (U_FAILURE(status))
        return;
    impl_->format = std::move(format);
}

DateFormatter::~DateFormatter() = default;

bool DateFormatter::isValid() const {
    return impl_->format != nullptr;
}

std::string DateFormatter::format(Date date) const {
    if (!impl_->format)
        return {};
    icu::UnicodeString text;
    {
        platform::MutexLock guard(impl_->lock);
        impl_->format->format(UDate(date.timeIntervalSince1970() * 1000.0), text);
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<Date> DateFormatter::parse(std::string_view text) const {
    // Every pattern's text is short; refuse anything that cannot be a date.
    constexpr size_t kLongestDateText = 256;
    if (!impl_->format || text.size() > kLongestDateText)
        return std::nullopt;
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    icu::ParsePosition position(0);
    UDate parsed;
    {
        platform::MutexLock guard(impl_->lock);
        parsed = impl_->format->parse(input, position);
    }
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return std::nullopt;
    const Date date = Date::fromUnixTime(parsed / 1000.0);
    // The parser forgives a missing trailing literal, unpadded numbers and a
    // weekday that does not fit the date; a fixed format must match exactly.
    if (format(date) != text)
        return std::nullopt;
    return date;
}

} // namespace platform
