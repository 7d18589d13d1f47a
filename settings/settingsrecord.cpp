#include "settingsrecord.h"

// The record is a plain aggregate; this unit keeps the library non-empty and
// is where record-wide helpers belong.
