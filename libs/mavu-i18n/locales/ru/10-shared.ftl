# Main application: shared words (buttons, menu items) and the language setting.

## Language and diagnostics settings

settings-language = Язык
settings-language-system = Как в системе
settings-diagnostics = Диагностика
settings-diagnostics-note = Отправлять анонимные отчёты о сбоях, чтобы помочь улучшить { brand }

## Tray and menu bar menu

tray-open = Открыть { brand }
tray-service-not-running = Фоновая служба не запущена
tray-copy-id = Скопировать ID устройства
# $id: this computer's device ID.
tray-copy-id-value = Скопировать ID устройства ({ $id })
tray-lock-now = Заблокировать
tray-quit = Выйти из { brand }
# $count: forwardings that are on.
tray-ports = Проброс портов (включено: { $count })
tray-ports-off = Проброс портов выключен
tray-quit-ports = Выйти и остановить проброс портов
# $place: “menubar” on a Mac, “tray” elsewhere.
tray-ports-kept =
    Проброс портов продолжает работать. { brand } остаётся в { $place ->
        [menubar] строке меню
       *[tray] области уведомлений
    }.

## Buttons and other shared words

ui-cancel = Отмена
ui-close = Закрыть
ui-retry = Повторить
ui-got-it = Понятно
ui-more = Ещё
ui-back = Назад
ui-rename = Переименовать
ui-search = Поиск
ui-remove = Удалить
ui-open = Открыть
ui-deny = Отклонить
ui-allow = Разрешить
ui-disconnect = Отключить
ui-reconnect = Переподключиться
ui-settings = Настройки
ui-my-devices = Мои устройства
ui-this-device = Это устройство
# $error: what went wrong.
ui-failed = Ошибка: { $error }
ui-cancelled = Отменено
ui-connecting = Подключение…
ui-view-only = Только просмотр
ui-download = Скачать
ui-upload = Отправить
ui-sign-in = Войти
ui-sign-up = Зарегистрироваться
ui-sign-out = Выйти
ui-name = Имя
ui-passwords-differ = Пароли не совпадают
ui-copy = Копировать
ui-copied = Скопировано
ui-save = Сохранить
ui-delete = Удалить
ui-connect = Подключиться
ui-done = Готово

## Quitting while others are connected

# $count: devices connected to this computer; $name: the device, when there is exactly one.
quit-while-hosting =
    { $count ->
        [1] Устройство «{ $name }» подключено к этому компьютеру. При выходе оно будет отключено.
       *[other] { $count ->
            [one] К этому компьютеру подключено { $count } устройство. При выходе оно будет отключено.
            [few] К этому компьютеру подключено { $count } устройства. При выходе они будут отключены.
            [many] К этому компьютеру подключено { $count } устройств. При выходе они будут отключены.
           *[other] К этому компьютеру подключено { $count } устройства. При выходе они будут отключены.
        }
    }
