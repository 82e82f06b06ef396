# 호스트가 보내 제어하는 쪽에 표시되는 텍스트, 콘솔,
# 호스트에서 확인하는 포트 포워딩, 화면 캡처와 가상 디스플레이.

## 호스트가 보내고 제어하는 쪽에 표시됨

host-ended = 원격 컴퓨터에서 연결을 종료했습니다
# $device: 연결을 종료한 사용자의 기기.
host-ended-by-device = “{ $device }”에서 연결을 끊었습니다
host-no-video = 원격 컴퓨터에서 영상 인코딩을 시작할 수 없습니다. 다시 연결하세요
host-no-user = 원격 컴퓨터에 로그인한 사용자가 없습니다
# $kind: 연결 종류(예: “콘솔”).
host-kind-unsupported = 원격 컴퓨터에서 { $kind } 기능을 지원하지 않습니다
host-view-only-refused = 보기 전용 모드에서는 사용할 수 없습니다
host-view-only-forced = 원격 컴퓨터에서 보기만 허용합니다
host-control-denied = 상대방이 제어 요청을 거절했거나 응답하지 않았습니다
host-switched-to-view = 상대방이 보기 전용으로 전환했습니다
host-switched-to-control = 상대방이 제어를 허용했습니다
host-mac-no-gamepad = Mac 호스트에서는 아직 게임 컨트롤러를 지원하지 않습니다
host-no-gamepad-driver = 원격 컴퓨터에 게임 컨트롤러 드라이버가 설치되어 있지 않습니다
host-mac-no-privacy = Mac 호스트에서는 아직 개인 정보 보호 화면을 지원하지 않습니다
host-vd-no-driver-installed = 원격 컴퓨터에 가상 디스플레이 드라이버가 설치되어 있지 않습니다
host-vd-no-driver = 원격 컴퓨터에서 사용할 수 있는 가상 디스플레이 드라이버가 없습니다
host-vd-unsupported-system = 이 컴퓨터의 시스템은 가상 디스플레이를 지원하지 않습니다
host-vd-unsupported = 가상 디스플레이가 지원되지 않습니다
host-vd-busy = 가상 디스플레이가 사용 중입니다. 잠시 후 다시 시도하세요
host-vd-in-use = 다른 연결에서 가상 디스플레이를 사용하고 있습니다
host-vd-installing = 가상 디스플레이 드라이버를 설치하는 중입니다. 잠시 후 다시 시도하세요
host-mac-screen-permission = 상대방 Mac에서 { brand }의 화면 기록을 허용하지 않았습니다. 해당 Mac에서 시스템 설정 → 개인정보 보호 및 보안 → 화면 및 시스템 오디오 기록 → { brand }를 켜세요.
host-mac-input-permission = 상대방 Mac에서 키보드와 마우스 입력을 받지 않습니다. 해당 Mac에서 시스템 설정 → 개인정보 보호 및 보안 → 손쉬운 사용 → { brand }를 켜세요.

## 개인 정보 보호 화면

# 개인 정보 보호 화면이 켜져 있는 동안 호스트 자체 화면에 표시됩니다.
privacy-notice = 이 컴퓨터는 원격으로 사용되고 있습니다. 개인 정보 보호를 위해 화면이 가려져 있습니다.
privacy-unsupported = 개인 정보 보호 화면을 사용할 수 없습니다: { $error }

## 호스트의 콘솔

console-no-user = 원격 컴퓨터에 로그인한 사용자가 없어 콘솔을 열 수 없습니다
console-cannot-start = 명령줄을 시작할 수 없습니다
console-cannot-start-pty = 명령줄을 시작할 수 없습니다(openpty)
console-cannot-start-as-user = 로그인한 사용자로 명령줄을 시작할 수 없습니다
console-powershell-failed = PowerShell을 시작할 수 없습니다: { $error }

## 호스트에서 확인하는 포트 포워딩

ports-port-zero = 포트는 0일 수 없습니다
ports-bad-target = 잘못된 대상 주소입니다
# $host: 조회한 호스트 이름.
ports-host-not-found = 원격 컴퓨터에서 “{ $host }” 호스트를 찾을 수 없습니다
ports-resolve-timeout = 원격 컴퓨터에서 “{ $host }” 주소를 조회하는 중 시간이 초과되었습니다
ports-target-not-allowed = 이 주소는 포워딩할 수 없습니다
ports-nothing-listening = 원격 컴퓨터의 { $port }번 포트에서 실행 중인 서비스가 없습니다
# $target: 주소와 포트, $error: 시스템 오류.
ports-connect-failed = 원격 컴퓨터에서 { $target }에 연결할 수 없습니다: { $error }
ports-connect-timeout = 원격 컴퓨터에서 { $target }에 연결하는 중 시간이 초과되었습니다

## 화면 캡처와 가상 디스플레이

screen-recording-unavailable = 화면 기록 권한이 허용되지 않았거나 사용할 수 없습니다: { $error }
# 가상 디스플레이의 이름. $number: 1, 2, ...
vd-name = { brand } 가상 디스플레이 { $number }
vd-driver-not-bundled = 이 설치본에는 가상 디스플레이 드라이버가 포함되어 있지 않습니다
vd-driver-declined = 가상 디스플레이 드라이버 설치가 거부되었습니다
# $class: 없는 시스템 클래스.
vd-mac-unsupported = 이 Mac의 시스템은 가상 디스플레이를 지원하지 않습니다({ $class } 없음)
vd-create-failed = 가상 디스플레이를 만들 수 없습니다
vd-bad-resolution = 잘못된 가상 디스플레이 해상도입니다
vd-size-refused = 가상 디스플레이에서 { $width }×{ $height } 해상도를 지원하지 않습니다
vd-did-not-appear = 가상 디스플레이가 나타나지 않았습니다
