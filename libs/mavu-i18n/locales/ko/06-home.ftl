# 메인 앱: 시작 화면, 설정, 로그인, 트레이와 알림.

## 계정: 새 기기에서 로그인

acct-wait-approval-info = 이미 계정에 로그인되어 있는 기기에서 이 로그인을 승인하세요.
acct-code-new-device = 새 기기입니다. 이메일로 보내 드린 코드를 입력하세요.
acct-code-sign-up = 가입을 완료하려면 이메일로 보내 드린 코드를 입력하세요.
acct-removed = 이 기기가 계정에서 제거되었습니다
acct-host-left = 이 컴퓨터는 더 이상 계정에 없습니다
acct-oauth-signing-in = 로그인하는 중…
# $provider: 로그인 제공업체(예: Google).
acct-oauth-continue = 브라우저에서 { $provider } 로그인을 계속 진행하세요
acct-oauth-return = 완료되면 여기로 돌아오세요
acct-oauth-button = { $provider } 계정으로 계속
# 이메일 입력 양식과 제공업체 버튼 사이.
acct-or = 또는

## 트레이와 메뉴 막대

tray-still-running = { brand }가 계속 실행 중입니다
tray-hidden-balloon = { brand }가 백그라운드에서 계속 실행됩니다. 다른 기기에서 계속 연결할 수 있습니다.
# $place: Mac에서는 “menubar”, 그 외에는 “tray”, $this: “mac” 또는 “pc”.
tray-note-body =
    { brand }는 { $place ->
        [menubar] 메뉴 막대
       *[tray] 시스템 트레이
    }에서 계속 실행되며, 다른 사용자가 계속 { $this ->
        [mac] 이 Mac
       *[pc] 이 컴퓨터
    }에 연결할 수 있습니다. 열려면 그곳에 있는 아이콘을 클릭하세요.
tray-hosting-on = 원격 접속이 켜져 있습니다

## 설정

# $place: Mac에서는 “menubar”, 그 외에는 “tray”.
settings-close-to-tray =
    창을 닫아도 { $place ->
        [menubar] 메뉴 막대
       *[tray] 시스템 트레이
    }에서 계속 실행
settings-autostart = 이 컴퓨터를 시작할 때 { brand } 시작
settings-tab-general = 일반
settings-tab-security = 보안
settings-tab-about = 정보
settings-share-wallpaper = 원격 기기에 바탕화면 배경 표시
settings-appearance = 모양
settings-theme-system = 시스템 설정과 동일
settings-theme-light = 라이트
settings-theme-dark = 다크
settings-cmd-as-ctrl = ⌘ Command를 Ctrl로 사용
settings-cmd-as-ctrl-tip = 이 Mac에서 Windows 또는 Linux 컴퓨터를 제어할 때 ⌘ Command가 Ctrl 역할을 하므로 평소처럼 ⌘C와 ⌘V로 복사하고 붙여 넣을 수 있습니다.
settings-host-permissions = 다른 사용자가 이 컴퓨터에서 할 수 있는 작업
settings-identity = 기기 식별 정보
settings-copy-identity = 식별 키 복사
settings-logs = 로그
settings-open-logs = 로그 폴더 열기

## 시작 화면: 알림과 창

# $name: 로그인하려는 기기.
home-login-request = “{ $name }”에서 내 계정에 로그인하려고 합니다
home-login-request-sub = 본인의 기기인 경우에만 허용하세요
home-cert-renewing = 이 기기의 인증서를 갱신하는 중…
# 창 제목. $name: 원격 기기.
home-title-files = { $name }의 파일
home-title-console = { $name }의 콘솔
home-title-view = { $name } 보는 중
home-title-control = { $name } 제어 중
home-window-failed = 창을 열 수 없습니다: { $error }
home-enter-id = 기기 ID를 입력하세요
# $title: 닫힌 창.
home-crashed = “{ $title }” 창이 예기치 않게 닫혔습니다
home-reopen = 다시 열기
home-crash-report = 충돌 보고서를 보내시겠습니까?
home-crash-report-sub = 보고서는 문제를 해결하는 데 도움이 됩니다. 파일이나 화면 내용은 포함되지 않습니다.
home-send = 보내기
home-dont-send = 보내지 않음
home-settings-menu = 설정
home-sign-in-up = 로그인 또는 가입
home-login-waiting = 승인을 기다리는 중…
home-login-confirm-email = 본인 확인을 위해 이메일을 확인하세요
home-login-new-device = 새 기기: 본인인지 확인하세요
home-login-title = { brand }에 로그인

## 시작 화면: 원격 기기에 연결

home-control-remote = 원격 기기 제어
home-password-optional-note = 비밀번호가 없으면 상대방에게 수락을 요청합니다
home-device-id = 기기 ID
home-password-optional = 비밀번호(선택 사항)
home-trust-new-key = 새 식별 정보를 신뢰하고 연결
home-recent = 최근 연결
home-remote-computer = 원격 컴퓨터
home-recent-forget = 최근 연결에서 제거
home-recent-connect-saved = 저장된 비밀번호로 연결
home-recent-fill = ID 입력란에 채우기

## 시작 화면: 이 컴퓨터에 대한 연결 요청

# $kind: control, view, files, console 또는 ports(알 수 없으면 control),
# $name: 요청하는 기기, $this: “mac” 또는 “pc”.
home-approval-title =
    { $kind ->
       *[control] “{ $name }”에서 { $this ->
            [mac] 이 Mac을
           *[pc] 이 컴퓨터를
        } 제어하려고 합니다
        [view] “{ $name }”에서 { $this ->
            [mac] 이 Mac을
           *[pc] 이 컴퓨터를
        } 보려고 합니다
        [files] “{ $name }”에서 { $this ->
            [mac] 이 Mac으로
           *[pc] 이 컴퓨터로
        } 파일을 전송하려고 합니다
        [console] “{ $name }”에서 { $this ->
            [mac] 이 Mac의
           *[pc] 이 컴퓨터의
        } 콘솔을 열려고 합니다
        [ports] “{ $name }”에서 { $this ->
            [mac] 이 Mac의
           *[pc] 이 컴퓨터의
        } 포트를 포워딩하려고 합니다
    }
home-approval-peer-id = 상대방 기기 ID { $id }
home-approval-upgrade = 상대방이 이 컴퓨터를 보고 있으며 제어 권한을 요청합니다
home-approval-code = 상대방 화면에 다음 코드가 표시되는지 확인하세요:
home-approve = 수락

## 시작 화면: 호스트로서의 이 컴퓨터

# $this: “mac” 또는 “pc”.
home-this-computer =
    { $this ->
        [mac] 이 Mac
       *[pc] 이 컴퓨터
    }
home-more-settings = 추가 설정
home-allow-peer = 연결된 기기에 허용할 작업
home-allow-clipboard = 클립보드 공유
home-allow-audio = 이 컴퓨터의 소리 듣기
home-allow-send-files = 이 컴퓨터로 파일 보내기
home-allow-browse = 파일 탐색 및 다운로드
home-keep-awake = 연결되어 있는 동안 이 컴퓨터를 깨어 있게 유지
home-keep-awake-tip = 누군가 연결되어 있는 동안 이 컴퓨터가 잠자기 상태로 전환되지 않도록 하여 연결이 끊어지지 않게 합니다.
home-port-mapping = 라우터에서 포트 열기(UPnP)
home-port-mapping-tip = 라우터에 포트를 열도록 요청하여 더 많은 기기가 직접 연결할 수 있게 합니다.
home-account-control = 내 기기는 묻지 않고 연결
home-account-control-tip = 내 계정에 로그인한 기기는 비밀번호나 승인 없이 이 컴퓨터에 연결할 수 있습니다.
home-hosting-off = 원격 접속이 꺼져 있습니다
home-hosting-on = 원격 접속이 켜져 있습니다
home-reinstall = 백그라운드 서비스 다시 설치
home-hosting-tip-mac = { brand }가 실행 중인 동안 다른 기기에서 이 Mac에 연결할 수 있습니다.
home-hosting-tip = { brand }가 실행 중인 동안 다른 기기에서 이 컴퓨터에 연결할 수 있습니다.
home-temp-password = 임시 비밀번호
home-copy-id-and-password = ID와 비밀번호 복사
# home-copy-id-and-password로 클립보드에 복사되는 텍스트.
home-id-and-password-clip =
    { brand } 기기 ID: { $id }
    비밀번호: { $password }
home-new-temp-password = 새 임시 비밀번호
home-fixed-password = 고정 비밀번호
home-not-set = 설정 안 됨
home-change = 변경
home-set = 설정
home-fixed-password-tip = 고정 비밀번호는 변경할 때까지 그대로 유지되므로, 이 컴퓨터 앞에서 수락할 사람이 없어도 연결할 수 있습니다.
home-clear = 지우기
home-new-password = 새 비밀번호
home-repeat-password = 비밀번호 다시 입력
home-password-min8 = 8자 이상
home-passwords-differ = 비밀번호가 일치하지 않습니다
# 지금 연결된 기기. $name: 연결된 기기.
home-conn-viewing = “{ $name }”에서 이 화면을 보고 있습니다
home-conn-controlling = “{ $name }”에서 이 컴퓨터를 제어하고 있습니다
home-conn-console = “{ $name }”에서 콘솔을 열어 두었습니다
home-conn-ports = “{ $name }”에서 포트를 포워딩하고 있습니다
home-conn-files = “{ $name }”에서 파일을 전송하고 있습니다

## 시작 화면: 로그인과 가입

home-waiting-other-device = 다른 기기에서 승인하기를 기다리는 중…
home-use-email-code = 대신 이메일 코드 사용
home-use-approval = 대신 다른 기기에서 승인
home-no-approver = 승인할 수 있는 다른 기기가 온라인 상태가 아닙니다
# $email: 코드를 보낸 주소.
home-code-sent-to = { $email } 주소로 코드를 보냈습니다
home-code-hint = 6자리 코드
home-email = 이메일
home-password-rules = 6자 이상
home-password = 비밀번호
home-signing-in = 로그인하는 중…
home-signing-up = 계정을 만드는 중…
home-verify = 인증
home-verifying = 인증하는 중…
home-no-account = 계정이 없으신가요?
home-have-account = 이미 계정이 있으신가요?
# $seconds: 새 코드를 보낼 수 있을 때까지 남은 시간.
home-resend-wait = { $seconds }초 후 다시 보내기
home-resend = 코드 다시 보내기

## 설정: 정보

about-updates = 업데이트
about-copy-version = 버전 복사
about-host-build = 백그라운드 서비스 버전
about-support = 지원
about-copy-email = 이메일 주소 복사
about-terms = 서비스 약관
about-privacy = 개인정보 처리방침
about-licenses = 오픈 소스 라이선스
about-licenses-bundled = 포함된 구성 요소의 라이선스
# $count: 나열된 라이브러리 수.
about-licenses-libraries = 라이브러리({ $count })

## 피드백

feedback-row = 피드백
feedback-open = 피드백 보내기…
feedback-hint = 어떤 문제가 있었는지, 또는 어떤 기능을 원하시는지 알려 주세요
feedback-attach-logs = 로그 첨부
feedback-note = 로그는 문제를 찾는 데 도움이 됩니다. 비밀번호, 파일, 화면 내용은 포함되지 않습니다.
feedback-send = 보내기
feedback-sending = 보내는 중…
feedback-sent = 감사합니다! 피드백을 보냈습니다.
feedback-failed = 피드백을 보낼 수 없습니다: { $error }
# $max: 허용되는 최대 글자 수.
feedback-too-long = 피드백은 최대 { $max }자까지 입력할 수 있습니다

## 스크린샷용 예시 기기

demo-device-office = 사무실 PC
demo-device-home = 집 Mac

## 이 컴퓨터에 접속 중일 때 표시되는 막대

# $count: 이 컴퓨터에 연결된 기기 수.
hostbar-count = 기기 { $count }대 연결됨
host-now-title = 이 컴퓨터에 연결됨
