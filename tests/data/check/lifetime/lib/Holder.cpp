// Reads the fixture's headers as one translation unit of the product.
#include "lib/Holder.h"
#include "lib/Views.h"
