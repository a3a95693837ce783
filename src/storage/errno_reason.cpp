/*
 * Turns an errno value into a fixed Russian phrase through a single switch, with codes that need
 * the same explanation sharing one return. It keeps no state and never reads errno itself, so the
 * result depends only on the number passed in.
 */
#include "storage/errno_reason.h"

#include <cerrno>

namespace storage {

std::string errno_reason(int code) {
    switch (code) {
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
        // Both codes mean a non-folder or an existing entry is in the way; the wording assumes a
        // folder was being created or passed through.
        case ENOTDIR:
        case EEXIST:
            return "на месте папки лежит файл";
        case ENAMETOOLONG:
            return "слишком длинное имя файла или путь — сократите имя или выберите папку ближе к корню диска";
        case EISDIR:
            return "на месте файла лежит папка";
        // ETXTBSY comes from writing to an executable that is currently running.
        case EBUSY:
        case ETXTBSY:
            return "файл занят другой программой";
        case EFBIG:
        case EOVERFLOW:
            return "файл слишком велик для этого диска";
        case EMFILE:
        case ENFILE:
            return "открыто слишком много файлов — закройте лишние программы";
        case ELOOP:
            return "в пути к файлу ссылка указывает сама на себя";
        case EIO:
            return "ошибка чтения или записи диска";
        case EXDEV:
            return "файл и его новое место на разных дисках";
        case ESTALE:
            return "сетевой диск потерял этот файл — подключите диск заново";
        case EINVAL:
            return "файловая система не принимает такую операцию или имя";
        // On Linux EOPNOTSUPP has the same value as ENOTSUP, so adding it as another label would
        // not compile; EWOULDBLOCK and EAGAIN below are the same.
        case ENOTSUP:
            return "файловая система этого не поддерживает";
        case ENOSYS:
            return "система этого не поддерживает";
        case EAGAIN:
        case EINTR:
            return "файл временно недоступен — попробуйте ещё раз";
        case ENOMEM:
            return "не хватает памяти";
        case ENOTEMPTY:
            return "папка не пуста";
        case EMLINK:
            return "у файла или папки слишком много ссылок";
        case ENXIO:
        case ENODEV:
            return "устройства нет или оно не подключено";
        // Socket errors belong here because file calls on a network mount can return them.
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENOTCONN:
        case ECONNREFUSED:
        case ECONNRESET:
        case ENETDOWN:
        case ENETUNREACH:
            return "сетевой диск не отвечает";
        case ENOLCK:
            return "файловая система не даёт заблокировать файл";
        case EBADF:
        case EFAULT:
            return "внутренняя ошибка программы при работе с файлом";
        default:
            break;
    }
    // Keeps the number so an unlisted code can still be looked up: 0 has no case, so it ends in
    // "(код 0)".
    return "неизвестная ошибка системы (код " + std::to_string(code) + ")";
}

}  // namespace storage
