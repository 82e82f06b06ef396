# 백그라운드 서비스(에이전트), Windows 설치 프로그램과 설치 창.

## 백그라운드 서비스
## 요청받은 작업을 할 수 없을 때 서비스가 알려 주는 이유.

agent-no-server = 서버가 설정되어 있지 않습니다
# $error: 네트워크 오류.
agent-cannot-reach-server = 서버에 연결할 수 없습니다: { $error }
agent-session-invalid = 세션이 잘못되었거나 만료되었습니다
agent-session-mismatch = 세션 확인에 실패했습니다
agent-connection-refused = 연결이 거부되었습니다
agent-held = 소유자가 연결을 끊었습니다. 계속하려면 다시 연결하세요.
agent-same-account-only = 콘솔과 포트 포워딩은 같은 계정의 기기 간에만 사용할 수 있습니다
agent-previous-still-open = 이전 연결이 아직 끝나지 않았습니다. 잠시 후 다시 시도하세요
# macOS 권한. 시스템 설정 안의 경로는 단계 사이에 "→"를 씁니다.
agent-mac-needs-screen = “화면 기록” 권한이 필요합니다: 시스템 설정 → 개인정보 보호 및 보안 → 화면 기록에서 “{ brand }”를 켜세요
agent-mac-needs-accessibility = 이 Mac을 제어하려면 “손쉬운 사용” 권한이 필요합니다: 시스템 설정 → 개인정보 보호 및 보안 → 손쉬운 사용에서 “{ brand }”를 켜세요
agent-mac-needs-both = “화면 기록” 및 “손쉬운 사용” 권한이 필요합니다: 시스템 설정 → 개인정보 보호 및 보안에서 “{ brand }”를 켜세요
agent-x-no-display = X 디스플레이가 없습니다: { brand }에 DISPLAY가 설정되지 않아 이 화면을 공유하거나 제어할 수 없습니다
agent-x-display-unreachable = X 디스플레이 { $display }을(를) 열 수 없어 이 화면을 공유하거나 제어할 수 없습니다
agent-x-no-shm = X 디스플레이에 MIT-SHM 확장이 없어 이 화면을 공유할 수 없습니다
agent-x-no-xtest = X 디스플레이에 XTEST 확장이 없어 이 컴퓨터를 제어할 수 없습니다
agent-x-no-shm-xtest = X 디스플레이에 MIT-SHM 확장과 XTEST 확장이 모두 없어 이 화면을 공유하거나 제어할 수 없습니다
agent-busy-sign-in = 이 컴퓨터가 원격으로 제어되고 있어 계정에 연결할 수 없습니다. 상대방의 연결이 끊어진 후 로그인하세요
agent-busy-switch = 이 컴퓨터가 원격으로 제어되고 있어 이 기능을 켤 수 없습니다. 상대방의 연결이 끊어진 후 켜세요
agent-busy-password = 이 컴퓨터가 원격으로 제어되고 있어 비밀번호를 설정할 수 없습니다. 상대방의 연결이 끊어진 후 설정하세요
agent-busy-login-request = 이 컴퓨터가 원격으로 제어되고 있어 여기에서 로그인 요청을 처리할 수 없습니다
agent-not-online-yet = 아직 서버에 연결되지 않았습니다. 잠시 후 다시 시도하세요
agent-not-signed-in = 이 컴퓨터는 계정에 로그인되어 있지 않습니다
# $min: 최소 글자 수.
agent-password-too-short = 비밀번호는 { $min }자 이상이어야 합니다
agent-password-too-long = 비밀번호는 최대 { $max }자까지 쓸 수 있습니다
agent-password-unusable = 비밀번호에는 인쇄 가능한 문자만 쓸 수 있습니다: 줄바꿈, 탭 등 제어 문자는 쓸 수 없습니다
agent-update-check-failed = 업데이트를 확인할 수 없습니다. 네트워크를 확인하세요
agent-update-not-started = 설치가 시작되지 않았습니다
# 컴퓨터를 깨어 있게 하는 이유로 시스템에 표시됩니다.
agent-awake-reason = { brand }에서 원격 연결을 위해 이 컴퓨터가 잠자기 상태로 전환되지 않도록 하고 있습니다

## Windows 설치 프로그램: 메시지와 대화 상자

# $error: 발생한 문제.
setup-failed = 설치에 실패했습니다: { $error }
setup-guard-restored = 마지막 업데이트가 중단되어 이전 버전으로 복원했습니다
setup-update-unfinished = 이전 업데이트가 완료되지 않았습니다. 설치 프로그램을 다시 실행하여 완료하세요.
# $version: 지금 설치된 버전.
setup-updated = { brand }가 { $version } 버전으로 업데이트되었습니다
# $from: 설치된 버전, $version: 새 버전, $path: 설치 폴더.
setup-confirm-update =
    { brand }를 { $from } 버전에서 { $version } 버전으로 업데이트하시겠습니까?
    설치 폴더: { $path }
setup-confirm-install =
    { brand } { $version } 버전을 설치하시겠습니까?
    설치 폴더: { $path }
setup-installed = { brand }가 설치되었습니다
setup-confirm-uninstall = 이 컴퓨터에서 { brand }를 제거하시겠습니까?
setup-uninstalled = 이 컴퓨터에서 { brand }를 제거했습니다
# 시작 메뉴 바로 가기의 설명.
setup-shortcut-description = 어디서나 내 컴퓨터에 접속하고 제어할 수 있습니다

## Windows 설치 프로그램: 설치 창

setup-window-title = { brand } 설치
# 창 제목 아래의 부제목.
setup-sub-version = 버전 { $version }
setup-sub-update = { $from } 버전에서 { $version } 버전으로 업데이트
setup-sub-same = { $version } 버전이 이미 설치되어 있습니다
# $installed: 이 컴퓨터에 이미 있는 최신 버전.
setup-sub-newer = 더 최신 버전({ $installed })이 이미 설치되어 있습니다
# 주요 버튼.
setup-install = 설치
setup-update = 업데이트
setup-reinstall = 다시 설치
setup-open = { brand } 열기
# $version: 이 설치 프로그램이 설치할 이전 버전.
setup-downgrade = 그래도 { $version } 버전 설치
# $terms와 $privacy는 setup-legal-terms와 setup-legal-privacy 링크입니다.
setup-legal = 설치하면 { $terms } 및 { $privacy }에 동의하는 것으로 간주됩니다.
setup-legal-terms = 서비스 약관
setup-legal-privacy = 개인정보 처리방침
setup-notice-incoming = 설치 후에는 사용자가 허용하면 다른 기기가 이 컴퓨터에 연결할 수 있습니다.
setup-notice-busy = { brand }가 사용 중입니다. 업데이트하는 동안 열려 있는 연결이 닫힙니다.
setup-notice-components = 가상 디스플레이와 USB 장치용 드라이버도 함께 설치됩니다.
setup-progress-install = 설치하는 중…
setup-progress-update = 업데이트하는 중…
# 설치하는 동안 표시되는 단계.
setup-step-prepare = 준비하는 중
setup-step-files = 파일을 복사하는 중
setup-step-start = 서비스를 시작하는 중
setup-step-components = 구성 요소를 설치하는 중
setup-step-finish = 마무리하는 중
setup-done-install = { brand }를 사용할 준비가 되었습니다
setup-done-update = { $version } 버전으로 업데이트되었습니다
setup-done = 완료
setup-close = 닫기
setup-failed-install = 설치에 실패했습니다
setup-failed-update = 업데이트에 실패했습니다
# 설치에 실패한 이유.
setup-reason-start = 서비스를 시작할 수 없습니다.
setup-reason-files = 일부 파일을 교체할 수 없습니다. { brand }를 닫고 다시 시도하세요.
setup-reason-disk = 디스크 여유 공간이 부족합니다.
# $code: 오류 코드.
setup-reason-other = 문제가 발생했습니다(코드 { $code }).
# 컴퓨터가 어떤 상태로 남았는지.
setup-outcome-restored = 이전 버전이 복원되었으며 계속 정상적으로 작동합니다.
setup-outcome-clean = 이 컴퓨터에서 변경된 내용은 없습니다.
setup-retry = 다시 시도
setup-view-log = 로그 보기
setup-copy-details = 세부 정보 복사
setup-copied = 복사되었습니다

## Windows 설치 프로그램: 제거

setup-uninstall-title = { brand } 제거
setup-uninstall-body = 이 컴퓨터에서 { brand }를 제거합니다. 다른 기기에서 더 이상 이 컴퓨터에 연결할 수 없습니다.
setup-uninstall-purge = 설정과 로그도 삭제
setup-uninstall = 제거
setup-cancel = 취소
setup-uninstall-notice-incoming = 누군가 이 컴퓨터에 연결되어 있습니다. 제거하면 연결이 끊어집니다.
setup-uninstalling = 제거하는 중…
setup-unstep-stop = 서비스를 중지하는 중
setup-unstep-components = 구성 요소를 제거하는 중
setup-unstep-files = 파일을 제거하는 중
setup-uninstalled-title = { brand }가 제거되었습니다
setup-uninstalled-kept = 다시 설치할 경우를 대비해 설정은 유지되었습니다.
setup-uninstalled-purged = 설정과 로그도 함께 삭제되었습니다.
setup-uninstall-failed-title = 제거에 실패했습니다
setup-uninstall-failed-body = 일부 항목을 제거할 수 없습니다. 컴퓨터를 다시 시작한 후 다시 시도하세요.
