# USB 리디렉션, macOS USB 도우미, 키보드나 마우스 넘겨주기,
# 공통 구성 요소 설치.

## 세션 창의 USB 메뉴

sess-usb = USB 장치
sess-usb-none = USB 장치 없음
sess-usb-plugging = 연결하는 중…
sess-usb-menu = USB
sess-usb-in-use = 원격 컴퓨터에서 사용 중
sess-usb-show-input = 키보드와 마우스 표시
sess-usb-input-note = 키보드와 마우스는 연결하지 않아도 이미 작동합니다
# USB 구성 요소 설치를 시작하는 메뉴 항목.
sess-usb-setup = { ext-install }…
sess-usb-failed = USB 장치를 연결할 수 없습니다: { $error }

## USB 리디렉션

usb-bad-device = 해당 USB 장치는 사용할 수 없습니다
usb-unsupported-host = 원격 컴퓨터에서 아직 USB 장치를 받을 수 없습니다
usb-no-driver = 원격 컴퓨터에 USB 드라이버가 설치되어 있지 않습니다
# $error: 발생한 문제.
usb-attach-failed = 원격 컴퓨터에서 USB 장치를 연결할 수 없습니다: { $error }
usb-share-failed = USB 장치를 공유할 수 없습니다: { $error }
usb-no-server = 이 컴퓨터의 USB 서비스가 실행되고 있지 않습니다: { $error }
usb-refused-view-only = 보기 전용 모드에서는 USB 장치를 연결할 수 없습니다

## macOS USB 도우미

usb-setup-title = { usb-helper }
usb-setup-body = USB 장치를 공유하려면 { brand }에서 도우미를 설치해야 합니다. 관리자 비밀번호를 입력하라는 메시지가 표시됩니다.
usb-setup-not-now = 나중에
usb-setup-continue = 계속
# 시스템의 관리자 비밀번호 입력 창에 표시됩니다.
usb-setup-admin-prompt = { brand }에서 USB 도우미를 설치하려고 합니다.
usb-setup-failed = USB 도우미를 설치할 수 없습니다: { $error }
usb-volume-title = 먼저 드라이브를 추출하세요
# $helper: 도우미의 이름(usb-helper).
usb-volume-body = 이 드라이브는 이 Mac에서 사용 중입니다. { $helper }에서 공유할 수 있도록 Finder에서 추출하세요.
# $device: USB 장치.
usb-in-use = “{ $device }” 장치를 다른 앱에서 사용하고 있습니다
# 도우미의 이름.
usb-helper = { brand } 향상 기능
usb-helper-remove = 향상 기능 제거

## 키보드나 마우스 넘겨주기

usb-input-title = “{ $device }” 장치를 원격 컴퓨터로 넘기시겠습니까?
usb-input-body = 원격 컴퓨터에 연결되어 있는 동안에는 이 컴퓨터에서 작동하지 않습니다.
usb-input-last-keyboard = 하나뿐인 키보드입니다. 연결이 끝나면 다시 사용할 수 있습니다.
usb-input-last-mouse = 하나뿐인 마우스입니다. 연결이 끝나면 다시 사용할 수 있습니다.

## 공통 구성 요소 설치
## 일부 기능에 필요한, 원격 컴퓨터의 추가 구성 요소.

ext-install = 설치
ext-repair = 복구
ext-enable = 사용
ext-mac = macOS용
ext-win = Windows용
ext-repaired = 복구됨
ext-remove = 제거
ext-ask-boost = Wi-Fi 안정화를 사용하려면 원격 컴퓨터에 추가 구성 요소가 필요합니다.
ext-ask-usb = USB 장치를 공유하려면 원격 컴퓨터에 추가 구성 요소가 필요합니다.
ext-ask-pad = 게임 컨트롤러를 사용하려면 원격 컴퓨터에 추가 구성 요소가 필요합니다.
ext-invite = 원격 컴퓨터 앞에 있는 사람에게 설치를 요청하세요.
ext-sent = 원격 컴퓨터로 요청을 보냈습니다
ext-tradeoff = 이 구성 요소는 시스템 권한으로 실행됩니다. 언제든지 제거할 수 있습니다.
ext-need = 추가 구성 요소 필요
ext-ready = 준비됨
ext-ask-install = 상대방이 { brand }용 추가 구성 요소를 설치해 달라고 요청합니다
ext-pad-missing = 게임 컨트롤러 구성 요소가 설치되어 있지 않습니다
ext-usb-missing = USB 구성 요소가 설치되어 있지 않습니다
ext-keys = 특수 키
ext-ime = 입력기
