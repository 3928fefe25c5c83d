// Numbers as the text exposition writes them.
#pragma once

#include <cstdint>
#include <string>

namespace prom {

// The shortest text that reads back as `f`, in %g style with the exponent
// form for exponents below -4 or from 6 on ("1e+06", "1.5e-05", "123456");
// "+Inf", "-Inf", "NaN"; -0 is written "0".
void AppendFloat(std::string& out, double f);
std::string FormatFloat(double f);

}  // namespace prom
