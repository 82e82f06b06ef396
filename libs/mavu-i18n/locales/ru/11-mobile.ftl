# Phone and tablet apps.

## Errors from the shared app core

ffi-bad-server = Недопустимый адрес сервера
ffi-bad-device-id = Недопустимый ID устройства
ffi-sign-in-first = Сначала войдите в аккаунт
ffi-not-my-device = Этого устройства нет в вашем аккаунте
ffi-enter-email-password = Введите адрес электронной почты и пароль
ffi-enter-code = Введите код подтверждения
ffi-no-approver = Ни одно из ваших других устройств не в сети, чтобы подтвердить вход
# $provider: the sign-in provider that was asked for.
ffi-unknown-provider = Неизвестный способ входа: { $provider }
ffi-oauth-gone = Вход прерван, начните заново
ffi-feedback-empty = Сначала напишите отзыв
# $max: the most characters allowed.
ffi-feedback-too-long = Отзыв может содержать не более { $max } символов

## Session screen

phone-hide-keyboard = Скрыть клавиатуру
phone-photos = Фото
phone-share = Поделиться

## Device list

phone-dev-connected = Подключено
phone-dev-empty-title = Устройств пока нет
phone-dev-empty-note = Установите { brand } на компьютер и войдите в тот же аккаунт, чтобы он появился здесь.
phone-dev-connect-by-id = Подключиться по ID

## What this phone is using on a device

# $device: the computer.
phone-use-title = Используется на «{ $device }»
phone-use-remote = Удалённое управление
phone-use-ports = Проброс портов
phone-use-end = Завершить
phone-use-end-all = Завершить все
phone-use-note = Завершение подключения здесь закрывает его и на компьютере.
# $count: connections in use.
phone-use-menu = Используется ({ $count })
# $name: what is in use, e.g. “Port forwarding”.
phone-use-end-confirm = Завершить «{ $name }»?
phone-use-end-body = Сеанс «{ $name }» на «{ $device }» будет завершён.
phone-use-end-all-confirm = Завершить все подключения?
phone-use-end-all-body = Все подключения к «{ $device }» ({ $count }) будут завершены.
# Goes between the items of a list.
phone-use-sep = { ", " }

## Touch and mouse modes

phone-mode-touch-note = Режим касания: нажмите там, где нужно щёлкнуть
phone-mode-mouse-note = Режим мыши: перемещайте указатель, как на тачпаде
phone-mode-to-touch = Переключиться в режим касания
phone-mode-to-mouse = Переключиться в режим мыши
