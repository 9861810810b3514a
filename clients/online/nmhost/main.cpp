// QuendrixZorelNM23: the native-messaging host that a browser starts for the product's extension.
#include "clients/online/nmhost/reader/reader.h"

int main() { return NM::RunNMHostProgram(); }
