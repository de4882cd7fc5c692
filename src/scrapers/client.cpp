#include "scrapers/client.h"
namespace scrapers {
void InitClient() {}
}
