// QuendrixZorelUS23.exe: the update service program.
#include "clients/online/update/service/updateservice.h"

int main() { return ZorelUpdate::ServiceProgramMain(); }
