#include "internal/modules/app/app.h"
#include "internal/modules/logger/logger.h"

int main() {
  logger::SetRunMode("production");
  app::InitEnv(app::kVersionText);
  return 0;
}
