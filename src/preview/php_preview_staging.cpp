#include "preview/php_preview_staging.h"

TRVPHPPreviewStaging::TRVPHPPreviewStaging(QObject *parent) : QObject(parent) {}
