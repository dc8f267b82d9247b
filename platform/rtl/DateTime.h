// TDateTime: days since 1899-12-30, the fraction being the time of day.
#pragma once

using TDateTime = double;
