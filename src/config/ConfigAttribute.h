#pragma once

#include <string>

// One attribute of a configuration element, as the XML parser delivered it.
struct ConfigAttribute {
    std::string name;
    std::string value;
};
