// The process entry: holds the service's settings for the life of the process
// and hands them to the service. The command line is not looked at.
#include "gateway/Service.h"

using namespace tolvane;

int main() {
  ServiceSettings settings;
  return runService(settings);
}
