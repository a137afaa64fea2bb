// The process entry: holds the service's two process-wide objects, the
// settings and the web-user registry, for the life of the process and hands
// them to the service. The command line is not looked at.
#include "gateway/Service.h"

int main() {
  ServiceSettings settings;
  WebUserRegistry registry;
  return runService(settings, registry);
}
