#include "storage/write_failure.h"

#include <cerrno>

namespace storage {

std::string write_reason(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        switch (ec.value()) {
            case EACCES:
            case EPERM:
                return "нет прав на запись";
            case ENOSPC:
                return "на диске не осталось места";
            case EDQUOT:
                return "исчерпана дисковая квота";
            case EROFS:
                return "диск доступен только для чтения";
            case ENOENT:
                return "папки нет";
            case ENOTDIR:
            case EEXIST:
                return "на месте папки лежит файл";
            case ENAMETOOLONG:
                return "слишком длинное имя файла или путь — сократите имя или выберите папку ближе к корню диска";
            case EISDIR:
                return "на месте файла лежит папка";
            case EBUSY:
            case ETXTBSY:
                return "файл занят другой программой";
            case EFBIG:
                return "файл слишком велик для этого диска";
            case EMFILE:
            case ENFILE:
                return "открыто слишком много файлов — закройте лишние программы";
            case ELOOP:
                return "в пути к файлу ссылка указывает сама на себя";
            case EIO:
                return "ошибка чтения или записи диска";
            default:
                break;
        }
    }
    return "ошибка системы " + std::to_string(ec.value());
}

std::string read_reason(const std::error_code& ec) {
    // The program's own errors (the work files' reader) speak Russian already.
    if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return ec.message();
    switch (ec.value()) {
        case EACCES:
        case EPERM:
            return "нет прав на чтение";
        case ENOENT:
            return "файла нет";
        default:
            return write_reason(ec);
    }
}

std::string remove_reason(const std::error_code& ec) {
    if ((ec.category() == std::generic_category() || ec.category() == std::system_category()) && ec.value() == ENOENT)
        return "файла уже нет";
    return write_reason(ec);
}

std::string write_failure(std::string_view what, const std::filesystem::path& where, const std::error_code& ec) {
    return "не удалось записать " + std::string(what) + " в " + where.string() + ": " + write_reason(ec);
}

}  // namespace storage
