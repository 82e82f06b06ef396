# Network path of a connection, connecting through the server, signing in to the
# remote device, connecting and a running session on the controller, errors in
# plain words, port forwarding on the controller, refusal by the server at sign-on.

## Network path of a connection
## Shown in the connection details; "P2P" means a direct peer-to-peer path.

route-lan = Напрямую по локальной сети
route-lan-proxy = Напрямую по локальной сети (через локальный прокси)
route-ipv6 = P2P (IPv6)
route-ipv6-proxy = P2P (IPv6, через локальный прокси)
route-punched = P2P (сквозь NAT)
route-punched-proxy = P2P (сквозь NAT, через локальный прокси)
route-relay = Ретранслятор
route-relay-proxy = Ретранслятор (через локальный прокси)

## Relay sites

relay-site-cn-sh = Шанхай, Китай

## Connecting through the server

signal-lost = Соединение с сервером потеряно
signal-cannot-connect = Не удаётся подключиться к серверу
signal-version-mismatch = Эта версия { brand } устарела, обновите её
signal-update-required = Эта версия { brand } больше не поддерживается. Обновите её, чтобы и дальше подключаться.
signal-identity-refused = Сервер не принял удостоверение этого устройства
# $message: the server's reason.
signal-refused = Сервер отклонил подключение: { $message }
peer-no-response = Удалённое устройство не отвечает
peer-no-reply = Удалённое устройство не ответило вовремя
connect-unknown-device = Устройства с таким ID не существует
connect-offline = Устройство не в сети
connect-rejected = Устройство отклонило подключение
connect-rate-limited = Слишком много попыток подключения, повторите позже
connect-self = Это ID этого же устройства
connect-key-changed = Удостоверение удалённого устройства изменилось. Подключайтесь, только если знаете причину.

## Refusal by the server at sign-on

account-reject-bad-cert = Сервер не принял сертификат этого устройства
account-reject-clock = На этом устройстве неправильное время, исправьте системное время
account-reject-expired = Срок действия входа истёк, войдите снова
account-reject-wrong-account = Это устройство принадлежит другому аккаунту
account-reject-not-bound = Это устройство не привязано к аккаунту
account-reject-disabled = Этот аккаунт отключён

## Signing in to the remote device

auth-resume-expired = Срок действия сеанса истёк, подключитесь снова
auth-approval-denied = Удалённая сторона отклонила подключение или не ответила
auth-password-wrong = Неверный пароль
auth-refused = Удалённое устройство отклонило подключение
# $kind: the kind of connection, e.g. “Port forwarding”.
auth-peer-too-old-for = Для функции «{ $kind }» на удалённом устройстве нужна более новая версия { brand }
auth-password-needed = Введите пароль удалённого устройства
# $seconds: how long to wait.
auth-too-many-tries = Слишком много попыток, повторите через { $seconds ->
        [one] { $seconds } секунду
        [few] { $seconds } секунды
        [many] { $seconds } секунд
       *[other] { $seconds } секунды
    }
auth-no-password = На удалённом устройстве не задан пароль
auth-peer-identity-failed = Не удалось проверить удостоверение удалённого устройства

## Connecting, on the controller

status-connecting = Подключение…
status-connecting-server = Подключение к серверу…
status-finding-device = Поиск устройства…
# $name: the remote device's name.
status-connecting-to = Подключение к «{ $name }»…
status-waiting-approval = Ожидание подтверждения другой стороной…
status-checking-password = Проверка пароля…
status-checking-account = Проверка аккаунта…
status-waiting-picture = Ожидание изображения…

## A running session, on the controller

session-disconnected = Отключено
session-control-closed = Подключение закрыто
session-drops-at-once = Подключение обрывается сразу после установки. Проверьте сеть или брандмауэр.
session-host-updating = Удалённый компьютер обновляет { brand } и скоро снова будет доступен
session-no-decoder = Это устройство не может декодировать видео удалённого компьютера
session-undecodable = Не удаётся декодировать видео с удалённого компьютера
session-no-picture = Изображение с удалённого компьютера не поступает
session-picture-dropping = Изображение теряет кадры: сеть слишком медленная
session-picture-other-way = Изображение не доходит, пробуем другой путь
session-picture-dropped = Изображение перестало поступать
session-privacy-old-host = Версия удалённого компьютера не поддерживает экран конфиденциальности
controller-ended = Подключение завершено
connection-lost = Подключение потеряно

## Errors in plain words

error-generic = Что-то пошло не так
error-retry = Что-то пошло не так, повторите попытку
error-permission = Доступ запрещён
error-not-found = Не найдено
error-disk-full = Диск заполнен
error-exists = Уже существует
error-timeout = Превышено время ожидания
error-peer-offline = Другое устройство не в сети
error-unreachable = Не удаётся связаться с другим устройством
error-refused = В подключении отказано

## Port forwarding, on the controller

# $port: a port on this computer.
ports-local-in-use = Порт { $port } на этом компьютере уже занят
ports-local-denied = Нет разрешения использовать порт { $port } на этом компьютере
ports-local-failed = Не удалось открыть порт { $port } на этом компьютере: { $error }
ports-host-no-response = Удалённый компьютер не отвечает
ports-host-closed = Удалённый компьютер закрыл проброс
ports-closed = Проброс закрыт
ports-link-timeout = Время ожидания проброшенного подключения истекло
ports-unsupported = Удалённый компьютер не поддерживает проброс портов
