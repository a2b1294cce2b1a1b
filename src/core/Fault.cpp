#include "core/Fault.h"

#include <cstdio>

std::string fatalReport(const Fault& fault)
{
    char report[80];
    std::snprintf(report, sizeof report, "Error %05d occurred in module %-8s at address %04X:%04X",
                  fault.errorNumber % 100000, "KORVID", fault.site.segment, fault.site.offset);
    return report;
}
