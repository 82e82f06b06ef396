# USB redirection, the macOS USB helper, handing over a keyboard or mouse,
# shared component setup.

## USB menu in the session window

sess-usb = USB-устройства
sess-usb-none = Нет USB-устройств
sess-usb-plugging = Подключение…
sess-usb-menu = USB
sess-usb-in-use = Используется на удалённом компьютере
sess-usb-show-input = Показать клавиатуры и мыши
sess-usb-input-note = Клавиатуры и мыши работают и без подключения через USB
# Menu item that starts installing the USB component.
sess-usb-setup = { ext-install }…
sess-usb-failed = Не удалось подключить USB-устройство: { $error }

## USB redirection

usb-bad-device = Это USB-устройство нельзя использовать
usb-unsupported-host = Удалённый компьютер пока не принимает USB-устройства
usb-no-driver = На удалённом компьютере не установлен драйвер USB
# $error: what went wrong.
usb-attach-failed = Удалённому компьютеру не удалось подключить USB-устройство: { $error }
usb-share-failed = Не удалось открыть общий доступ к USB-устройству: { $error }
usb-no-server = Служба USB на этом компьютере не запущена: { $error }
usb-refused-view-only = В режиме только просмотра подключать USB-устройства нельзя

## The macOS USB helper

usb-setup-title = { usb-helper }
usb-setup-body = Чтобы открывать общий доступ к USB-устройствам, { brand } нужно установить вспомогательный компонент. Потребуется пароль администратора.
usb-setup-not-now = Не сейчас
usb-setup-continue = Продолжить
# Shown in the system's administrator password prompt.
usb-setup-admin-prompt = { brand } хочет установить вспомогательный компонент для USB.
usb-setup-failed = Не удалось установить вспомогательный компонент для USB: { $error }
usb-volume-title = Сначала извлеките диск
# $helper: the helper's name (usb-helper).
usb-volume-body = Этот диск используется на этом Mac. Извлеките его в Finder, чтобы компонент «{ $helper }» мог открыть к нему общий доступ.
# $device: the USB device.
usb-in-use = «{ $device }» используется другим приложением
# Name of the helper.
usb-helper = Дополнения { brand }
usb-helper-remove = Удалить дополнения

## Handing over a keyboard or mouse

usb-input-title = Передать «{ $device }»?
usb-input-body = Пока устройство подключено к удалённому компьютеру, на этом компьютере оно не работает.
usb-input-last-keyboard = Это ваша единственная клавиатура. Она вернётся, когда подключение завершится.
usb-input-last-mouse = Это ваша единственная мышь. Она вернётся, когда подключение завершится.

## Shared component setup
## An extra component that some features need on the remote computer.

ext-install = Установить
ext-repair = Исправить
ext-enable = Включить
ext-mac = Для macOS
ext-win = Для Windows
ext-repaired = Исправлено
ext-remove = Удалить
ext-ask-boost = Для стабильного Wi-Fi на удалённом компьютере нужен дополнительный компонент.
ext-ask-usb = Для общего доступа к USB-устройствам на удалённом компьютере нужен дополнительный компонент.
ext-ask-pad = Для игровых контроллеров на удалённом компьютере нужен дополнительный компонент.
ext-invite = Попросите человека за удалённым компьютером установить его.
ext-sent = Запрос отправлен на удалённый компьютер
ext-tradeoff = Компонент работает с правами системы. Его можно удалить в любой момент.
ext-need = Нужен дополнительный компонент
ext-ready = Готово
ext-ask-install = Другая сторона просит вас установить дополнительный компонент для { brand }
ext-pad-missing = Компонент для игровых контроллеров не установлен
ext-usb-missing = Компонент USB не установлен
ext-keys = Специальные клавиши
ext-ime = Способы ввода
