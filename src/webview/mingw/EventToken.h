#include <eventtoken.h>  // MinGW spells the SDK's EventToken.h in lower case
