/*
 * Pads one-character decimal text with a leading zero; longer text stays as it is.
 */
#include "zweistellen.h"

std::string ZweiStellen(int16_t v)
{
    std::string s = std::to_string(v);
    if (s.size() == 1)
        s.insert(s.begin(), '0');
    return s;
}
