/*
 * Gathers the application's PNG from each size folder under the icon resources into one QIcon,
 * which stays empty when none exists.
 */
#include "ui/AppIcon.h"

#include <QDir>
#include <QFileInfo>

QIcon FenwrightIcon() {
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icons"));
    for (const QFileInfo& size : sizes.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString png =
            size.filePath() + QStringLiteral("/apps/io.github.fenwright.Fenwright.png");
        if (QFileInfo::exists(png)) {
            icon.addFile(png);
        }
    }
    return icon;
}
