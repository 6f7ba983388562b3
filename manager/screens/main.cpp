// Writes pictures of the manager's settings grid with a row of every kind, plain and with the
// editors of a masked row and a drop-down row open, to the folder given as the only argument. Runs
// headless (offscreen).
#include "settings_grid_view.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <utility>

namespace {

bool Save(QWidget& widget, const QString& file) {
    QApplication::processEvents();
    if (!widget.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder for the pictures>\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    cv::manager::TCV_ValueListEditor grid;
    grid.AddPickListRow("MultiPay Terminal",
                        {"0 - OFF", "1 - MP 1", "2 - MP 2", "3 - MP 3", "4 - MP 4"}, 1);
    grid.AddPickListRow("Protocol", {"COM", "Ethernet", "Use Device Settings"}, 1);
    grid.AddComPortRow("ComPort", 15, true);
    grid.AddBaudrateRow("Baudrate");
    grid.AddIPAddressRow("Address", "192.168.1.5");
    grid.AddPortRow("Port", "9500");
    grid.AddTextRow("DeviceString", "SAGEM MONETEL USB Telium");
    grid.AddPasswordRow("ResellerPsw", "*****");
    grid.AddLoglevelRow("Loglevel");
    grid.AddNumberRow("Timeout", 45);
    grid.AddPickListRow("Verify Signature", {"No", "Yes"}, 1);

    cv::manager::SettingsGridView view(grid);
    view.resize(420, 360);
    view.setColumnWidth(0, 160);
    view.show();
    if (!Save(view, folder + "/settings_grid.png"))
        return 1;
    for (const auto& [key, name] : {std::pair{"Address", "address"}, {"ComPort", "comport"}}) {
        const QModelIndex cell = grid.index(grid.RowOfKey(key) - 1, 1);
        view.setCurrentIndex(cell);
        view.edit(cell);
        if (!Save(view, folder + "/settings_grid_" + name + "_editor.png"))
            return 1;
        view.setCurrentIndex(cell.siblingAtColumn(0));
    }
    return 0;
}
