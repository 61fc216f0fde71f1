/*
 * Converts epoch seconds to calendar fields and those fields to fixed-width text, using integer
 * arithmetic and the caller's storage only.
 */
#include "core/TimeStamp.h"

namespace {

const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void twoDigits(int value, char* out) {
    // Keeps every field two digits wide: negatives become 00, and 123 becomes 23.
    value = value < 0 ? 0 : value % 100;
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

long long floorDiv(long long a, long long b) {
    // Division truncates toward zero, so this steps down for negatives: -1 second falls on day -1
    // at 23:59:59, not on day 0.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

void formatTimeStamp(const std::tm& when, char* out) {
    int month = when.tm_mon >= 0 && when.tm_mon < 12 ? when.tm_mon : 0;
    for (int i = 0; i < 3; ++i) {
        out[i] = kMonths[month][i];
    }
    out[3] = ' ';
    twoDigits(when.tm_mday, out + 4);
    out[6] = ' ';
    twoDigits(when.tm_hour, out + 7);
    out[9] = ':';
    twoDigits(when.tm_min, out + 10);
    out[12] = ':';
    twoDigits(when.tm_sec, out + 13);
    out[15] = '\0';
}

// Days to a civil date: the proleptic Gregorian algorithm with eras of 400
// years, valid for every date a clock can give.
void breakDownTime(long long seconds, std::tm& out) {
    long long days = floorDiv(seconds, 86400);
    long long rest = seconds - days * 86400;
    out.tm_hour = static_cast<int>(rest / 3600);
    out.tm_min = static_cast<int>(rest % 3600 / 60);
    out.tm_sec = static_cast<int>(rest % 60);
    // Counts days from 1 March of year 0, which puts the leap day last in its year. Day 0 (1
    // January 1970) gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence month 1, day 1.
    long long z = days + 719468;
    long long era = floorDiv(z, 146097);
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0; each five-month run from March has 153 days.
    long long mp = (5 * doy + 2) / 153;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    out.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out.tm_mon = static_cast<int>(month - 1);
    // January and February close the March-based year, so they belong to the next civil one: 1600
    // + 369 + 1 - 1900 = 70.
    out.tm_year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0) - 1900);
}
