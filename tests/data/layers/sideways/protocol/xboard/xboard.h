#pragma once
#include "protocol/shared.h"
