#include <ctime>

#include "shareunx.h"

namespace shareunx
{

void unixgtdat(unixdate *date)
{
    tzset();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Without a usable clock or zone the record stays at the epoch's start
    // (1900-01-00 00:00:00); its one user only seeds a generator with it.
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr)
        local = std::tm{};
    date->year = static_cast<std::uint16_t>(local.tm_year + 1900);
    date->month = static_cast<std::uint8_t>(local.tm_mon);
    date->day = static_cast<std::uint8_t>(local.tm_mday);
    date->weekday = static_cast<std::uint8_t>(local.tm_wday);
    date->hour = static_cast<std::uint8_t>(local.tm_hour);
    date->minute = static_cast<std::uint8_t>(local.tm_min);
    date->second = static_cast<std::uint8_t>(local.tm_sec);
}

} // namespace shareunx
