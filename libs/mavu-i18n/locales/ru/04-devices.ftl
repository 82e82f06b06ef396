# Main application: my devices and port forwarding.

## Navigation and favorites

nav-assist = Удалённая помощь
fav-title = Избранное
fav-add = Добавить в избранное
fav-remove = Удалить из избранного
fav-forget-password = Забыть сохранённый пароль

## My devices: the list

dev-no-match = Нет устройств, соответствующих запросу
dev-badge-more = Ещё
# Ways into a device, shown on its card.
dev-entry-files = Файлы
dev-entry-view = Просмотр
dev-entry-ports = Порты
# $label: one of the entries above; $count: how many are open.
dev-entry-with-count = { $label } ({ $count })
dev-copy-id = Скопировать ID устройства
dev-remove-from-account = Удалить из аккаунта
dev-change-fixed-password = Изменить постоянный пароль
dev-set-fixed-password = Задать постоянный пароль
dev-hosting-off = Удалённый доступ выключен
dev-hosting-on = Удалённый доступ включён
dev-signed-out-note = Войдите, чтобы видеть здесь устройства вашего аккаунта.
dev-sign-in-up = Войти или зарегистрироваться
# $total: number of devices on the account.
dev-count =
    { $total ->
        [one] { $total } устройство
        [few] { $total } устройства
        [many] { $total } устройств
       *[other] { $total } устройства
    }
# $total: number of devices; $online: how many of them are online.
dev-count-online =
    { $total ->
        [one] { $total } устройство
        [few] { $total } устройства
        [many] { $total } устройств
       *[other] { $total } устройства
    } · в сети: { $online }
dev-refreshing = Обновление…
dev-refresh = Обновить
dev-offline = Не в сети
dev-online = В сети
dev-checking = Проверка…
dev-status-unknown = Статус неизвестен
dev-show-window = Показать окно
dev-show-all-count = Показать все ({ $count })
# $count: forwarded ports that are on for this device.
dev-ports-open =
    { $count ->
        [one] { $count } порт проброшен
        [few] { $count } порта проброшено
        [many] { $count } портов проброшено
       *[other] { $count } порта проброшено
    }
dev-empty-note = Здесь появятся устройства, на которых вы вошли в свой аккаунт.

## My devices: device details

dev-config = Конфигурация
dev-info-model = Модель
dev-info-system = Система
dev-info-cpu = Процессор
dev-info-gpu = Графика
dev-info-memory = Память
dev-info-screens = Дисплеи
dev-info-mac = MAC-адрес
dev-info-hostname = Имя компьютера
dev-info-version = Версия { brand }
# Goes between the items of a list, e.g. two display sizes.
dev-list-separator = { ", " }
# $name: the device's name.
dev-remove-title = Удалить «{ $name }» из вашего аккаунта?
dev-remove-body = Программа останется установленной на устройстве, но оно не будет отображаться в вашем аккаунте, пока снова не выполнит вход.
# $peer: the device that is connected to it.
dev-in-use = Используется устройством { $peer }
# $device: the device whose connection was to be ended.
dev-end-failed = Не удалось завершить подключение на «{ $device }»
dev-end-update = Обновите { brand } на «{ $device }», чтобы завершать его подключения отсюда
dev-end-offline = «{ $device }» не в сети
dev-end-gone = Это подключение уже завершено
dev-details = Подробности

## My devices: phones and tablets

dev-phones = Телефоны и планшеты
dev-control-only = Может управлять, но не может быть управляемым
dev-phone-note = Телефоны и планшеты вашего аккаунта могут управлять вашими компьютерами, но сами управляться удалённо не могут.
# $date: when it was last used.
dev-phone-last = Последнее использование: { $date }
dev-remove-phone-body = На этом телефоне или планшете будет выполнен выход из вашего аккаунта.

## Port forwarding: presets and examples

pf-preset-rdp = Удалённый рабочий стол (RDP)
pf-preset-web = Веб-страница
pf-preset-web-port = Веб-страница (порт { $port })
pf-demo-screen-sharing = Общий экран
pf-demo-nas = Страница управления NAS
pf-test-rule = Тестовый проброс (порт { $port })
# Name given to a forwarding that the user didn't name.
pf-default-name = Порт { $port }
pf-open-browser = Открыть в браузере
pf-open-screen-sharing = Открыть «Общий экран»
pf-open-rdp = Открыть удалённый рабочий стол
# $target: address and port on the remote side; $device: the remote device; $local: the address on this computer.
pf-sentence = { $target } на «{ $device }» доступен на этом компьютере по адресу { $local }
# $address: the local address to connect to.
pf-hint-rdp-mac = В Windows App (Microsoft Remote Desktop) добавьте ПК с адресом { $address }
pf-hint-rdp-win = В «Подключении к удалённому рабочему столу» подключитесь к { $address }
pf-hint-ssh = Подключение: ssh -p { $port } localhost
pf-hint-vnc = В VNC-клиенте подключитесь к { $address }

## Port forwarding: the page of one device

pf-page-intro = Пользуйтесь службами на «{ $name }» так, будто они работают на этом компьютере.
pf-page-info = Проброшенные порты работают, пока это приложение открыто, а удалённое устройство в сети.
pf-idle = Не используется
# $route: the network path, e.g. “P2P (IPv6)”.
pf-connected = Подключено · { $route }
# $ms: round-trip time in milliseconds.
pf-connected-rtt = Подключено · { $route } · { $ms } мс
pf-update-host = Не удалось обновить удалённое устройство: { $error }
pf-retrying = Повторная попытка…
pf-add = Добавить проброс
pf-device-offline = Устройство не в сети
pf-empty = Проброшенных портов пока нет
# $name: a preset's name; $port: its port.
pf-add-preset-tip = Пробросить { $name } (порт { $port })
pf-off = Выключено
pf-waiting = Ожидание устройства…
pf-paused = Приостановлено, пока «{ $device }» не в сети
pf-resume = Возобновить
pf-ready = Готово
# $count: open connections; $down and $up: data received and sent, already formatted.
pf-traffic =
    { $count ->
        [one] { $count } подключение
        [few] { $count } подключения
        [many] { $count } подключений
       *[other] { $count } подключения
    } · ↓ { $down } · ↑ { $up }
pf-edit = Изменить
pf-turn-off = Выключить
pf-turn-on = Включить
pf-copy-local = Скопировать локальный адрес
pf-delete-title = Удалить «{ $name }»?

## Port forwarding: adding and editing

pf-host-required = Введите удалённый адрес
pf-port-range = Введите порт от 1 до 65535
pf-local-range = Введите локальный порт от 1 до 65535
pf-local-taken = Порт { $port } на этом компьютере уже занят
pf-edit-title = Изменить проброс
pf-add-title = Добавить проброс
pf-custom = Другой
pf-name-hint = Название (необязательно)
pf-remote-address = Удалённый адрес
pf-remote-address-tip = Адрес с точки зрения удалённого устройства. Для службы на самом этом устройстве укажите localhost.
pf-remote-port = Удалённый порт
pf-local-port = Локальный порт
# $value: an example entry.
pf-example = Например: { $value }
# $local: the local port; $target: where it leads on the remote side.
pf-summary = localhost:{ $local } → { $target }

## Port forwarding: overview and quitting

pf-turn-all-off = Выключить все
pf-overview-info = Проброс портов делает службы на ваших удалённых устройствах доступными с этого компьютера.
pf-none-on = Нет включённых пробросов
# $count: forwardings that are on.
pf-quit-title =
    { $count ->
        [one] { $count } проброс всё ещё включён
        [few] { $count } проброса всё ещё включены
        [many] { $count } пробросов всё ещё включены
       *[other] { $count } проброса всё ещё включены
    }
pf-quit-body = При выходе проброс портов будет выключен. Вместо этого можно оставить приложение работать в фоновом режиме.
pf-keep-running = Оставить работать
pf-quit-stop = Остановить и выйти
