#pragma once
// Lets the compiler check printf-style calls against their arguments. MinGW takes plain "printf"
// as the Microsoft dialect, which rejects %zu; our formatting goes through the GNU dialect on
// every system, so that is the one to check against.
#if defined(__GNUC__) && !defined(__clang__)
#define QO_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__)
#define QO_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#else
#define QO_PRINTF_FORMAT(format_index, first_arg)
#endif
