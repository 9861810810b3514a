// A library with one function and one datum, and no module entry.
#define HELPER_VISIBLE __attribute__((visibility("default")))

extern "C" {
HELPER_VISIBLE int plain_helper_answer() { return 42; }
HELPER_VISIBLE int plain_helper_datum = 7;
}
