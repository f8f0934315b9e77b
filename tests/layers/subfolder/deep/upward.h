#pragma once

#include "instrument/loader.h"
