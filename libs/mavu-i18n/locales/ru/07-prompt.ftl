# Host prompt (the panel): requests to connect, sign-in requests, the connection window.

## Connection window: what each connected device does

prompt-row-control = Управление
prompt-row-view = Просмотр
prompt-row-files = Передача файлов
prompt-row-console = Консоль
prompt-row-ports = Проброс портов

## A request to connect to this computer

# $name: the device asking.
prompt-request-control = «{ $name }» хочет управлять этим компьютером
prompt-request-view = «{ $name }» хочет видеть экран этого компьютера
prompt-request-files = «{ $name }» хочет передать файлы на этот компьютер
prompt-request-console = «{ $name }» хочет открыть консоль на этом компьютере
prompt-request-ports = «{ $name }» хочет пробросить порты этого компьютера
# $id: the other device's ID.
prompt-peer-id = ID устройства собеседника: { $id }
prompt-view-to-control = Собеседник просматривает этот компьютер и просит разрешить управление
# Followed by the short code to compare.
prompt-confirm-code = Убедитесь, что на его экране показан этот код:
# $seconds: until the request is declined by itself.
prompt-auto-deny =
    { $seconds ->
        [one] Отклонение через { $seconds } секунду
        [few] Отклонение через { $seconds } секунды
        [many] Отклонение через { $seconds } секунд
       *[other] Отклонение через { $seconds } секунды
    }
prompt-accept = Принять

## A new device signing in to this computer's account

prompt-login-title = Новое устройство «{ $name }» входит в аккаунт этого компьютера
prompt-login-not-you = Если это не вы, отклоните запрос и смените пароль аккаунта
prompt-login-locked = Задан пароль блокировки: разблокируйте { brand }, чтобы разрешить вход

## Connection window: who is connected

prompt-peer-yours = Одно из ваших устройств
prompt-peer-temporary = ID устройства { $id } · временный пароль
prompt-peer-fixed = ID устройства { $id } · постоянный пароль
prompt-peer-accepted = ID устройства { $id } · принято на этом компьютере
prompt-peer-other = ID устройства { $id }
prompt-allow-control = Разрешить управление
prompt-allow-control-tip = Позволяет использовать клавиатуру и мышь этого компьютера
prompt-view-only-tip = Собеседник видит экран, но не может управлять
prompt-disconnect-all = Отключить всех
# $name: the USB device in use.
prompt-row-usb = USB-устройство «{ $name }»
# $count: requests waiting behind this one.
prompt-more-requests =
    { $count ->
        [one] Ещё { $count } запрос
        [few] Ещё { $count } запроса
        [many] Ещё { $count } запросов
       *[other] Ещё { $count } запроса
    }
