#pragma once
// The element engine ("HB.dll"): everything in one include.
#include <HB/HBControls.h>
#include <HB/HBDefs.h>
#include <HB/HBElement.h>
#include <HB/HBEvents.h>
#include <HB/HBObjects.h>
#include <HB/HBUtil.h>
#include <HB/HBWebCtrl.h>
#include <HB/HBWin.h>
