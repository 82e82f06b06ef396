# 메인 앱: 원격 세션 창(도구 막대, 메뉴, 전송 목록, 연결 패널).

## 세션 중 알림

# $name: 폴더 이름.
sess-folder-name = { $name }(폴더)
sess-control-requested = 제어 권한을 요청했습니다…
sess-waiting-confirm = 상대방의 확인을 기다리는 중…
sess-control-granted = 이제 제어할 수 있습니다
sess-privacy-on = 개인 정보 보호 화면이 켜져 있습니다. 원격 컴퓨터 앞에 있는 사람에게는 어두운 화면이 표시됩니다
sess-virtual-display-error = 가상 디스플레이 문제: { $error }
# $reason: 계정을 통한 연결이 되지 않은 이유.
sess-account-fallback = 계정을 통해 연결할 수 없어({ $reason }) 대신 비밀번호로 연결하는 중입니다
sess-quality-lowered = 네트워크가 느려 화질을 낮췄습니다
sess-quality-recovering = 네트워크 상태가 좋아져 화질을 높이는 중…
sess-network-poor-notice = 네트워크 상태가 좋지 않아 화면이 지연될 수 있습니다
sess-pick-folder-title = 보낼 폴더 선택
sess-pick-files-title = 보낼 파일 선택
sess-host-updating = 원격 컴퓨터에서 { brand }를 업데이트하는 중…
sess-reconnecting-network = 네트워크가 변경되어 다시 연결하는 중…

## 스크린샷용 예시 항목

sess-demo-file-report = 분기 보고서.pdf
sess-demo-folder = 프로젝트 파일
sess-demo-no-answer = 상대방이 응답하지 않았습니다
sess-demo-photos = 휴가 사진
sess-demo-long-name = 이름이 너무 길어서 이 목록에 다 표시되지 않는 파일.mov
sess-demo-recording = 화면 녹화.mov

## 통계 오버레이
## 숫자는 이미 형식이 지정되어 전달됩니다. ms = 밀리초.

sess-stats-latency = 지연 시간 { $p50 }ms · p95 { $p95 }ms
# $decode: 디코딩 시간, $lost: 손실된 프레임, $fixed: 복구된 프레임.
sess-stats-decode = 디코딩 { $decode }ms · 손실 { $lost } · 복구 { $fixed }
# $size: 예 1920×1080, $native: 원격 화면의 원래 크기.
sess-stats-picture = 화면 { $size }
sess-stats-picture-native = 화면 { $size }(원래 크기 { $native })
sess-stats-host = 캡처 { $capture }ms · 인코딩 { $encode }ms · { $fps }fps
# $mbps: 비트레이트 한도, $qp: 양자화 값, $shown: 초당 표시된 프레임 수.
sess-stats-cap = 한도 { $mbps }Mbit/s · QP { $qp } · { $shown }fps 표시
sess-stats-audio = 오디오 버퍼 { $buffer }ms · 보정 { $concealed } · 언더런 { $underruns }
sess-confirm-code-hint = 상대방 화면에 같은 코드가 표시되는지 확인하세요

## 도구 막대

sess-fullscreen = 전체 화면
sess-fullscreen-exit = 전체 화면 종료
sess-screen = 화면
# $n: 화면 번호.
sess-screen-n = 화면 { $n }
sess-quality = 화질
sess-keys = 키
sess-files = 파일
sess-sound = 소리
sess-display-tip = 디스플레이 { $n } · { $size }
sess-sound-on = 소리 켜짐
sess-sound-off = 소리 꺼짐
sess-remote-sound-on = 원격 컴퓨터 소리 켜짐
sess-remote-sound-off = 원격 컴퓨터 소리 꺼짐
sess-end-tip = 연결 종료
sess-fold-toolbar = 도구 막대 숨기기
sess-show-toolbar = 도구 막대 표시
sess-reconnecting = 다시 연결하는 중…
sess-reconnecting-tag = 다시 연결 중
sess-privacy = 개인 정보 보호 화면
sess-waiting-approval = 승인을 기다리는 중…
sess-resume-control = 제어하기
sess-old-host-no-switch = 원격 컴퓨터의 버전에서는 보기와 제어를 전환할 수 없습니다
sess-resume-tip-account = 이 기기를 다시 제어합니다
sess-resume-tip = 상대방에게 제어 권한을 요청합니다

## 화면 메뉴

sess-display-n = 디스플레이 { $n }
sess-display-n-primary = 디스플레이 { $n }(기본)
sess-display-all = 모든 디스플레이
sess-add-virtual = 가상 디스플레이 추가
sess-virtual-unsupported = 원격 컴퓨터에서 가상 디스플레이를 지원하지 않습니다
sess-add-virtual-tip = 원격 컴퓨터에 나만 볼 수 있는 화면을 추가합니다
# $count: 있는 가상 디스플레이 수.
sess-remove-virtual =
    { $count ->
        [1] 가상 디스플레이 제거
       *[other] 모든 가상 디스플레이 제거
    }
sess-privacy-tip = 원격 화면을 어둡게 하고 키보드와 마우스를 차단하여, 그곳에 있는 사람이 보거나 조작할 수 없게 합니다

## 키 메뉴

sess-send-cad = Ctrl+Alt+Del 보내기
sess-ime = 입력기
sess-ime-local-tip = 이 기기의 입력기로 입력합니다
sess-ctrl-as-cmd = Ctrl을 ⌘ Command로 사용
sess-ctrl-as-cmd-tip = 이 키보드의 Ctrl이 원격 Mac에서 ⌘ Command 역할을 합니다
sess-ime-remote = 원격 입력기
sess-ime-remote-tip = 원격 컴퓨터의 입력기로 입력합니다
sess-view-only-tip-account = 보기만 하는 중입니다. 언제든지 제어로 전환할 수 있습니다.
sess-view-only-tip = 보기만 하는 중입니다. 제어하려면 상대방에게 권한을 요청하세요.
sess-allow-shortcuts = 시스템 단축키 보내기
sess-allow-shortcuts-tip = Alt+Tab 같은 단축키가 이 컴퓨터 대신 원격 컴퓨터로 전달됩니다

## 파일 메뉴와 전송 목록

sess-send-files = 파일 보내기…
sess-send-files-tip = 원격 컴퓨터로 파일을 복사합니다
sess-send-folder = 폴더 보내기…
sess-file-window = 파일 전송 창
sess-file-window-tip = 두 컴퓨터의 파일을 탐색하고 서로 복사합니다
# $count: 진행 중인 전송 수.
sess-running-count = 전송 { $count }개 진행 중
# $count: 실패한 전송 수.
sess-failed-count = 전송 { $count }개 실패
sess-transfers = 전송
sess-open-folder = 폴더 열기
sess-clear-finished = 완료된 항목 지우기

## 화질 메뉴

sess-health-good = 연결 상태 좋음
sess-health-fair = 연결 상태 보통
sess-health-poor = 연결 상태 나쁨
sess-preset-recommended = 권장
# $res: 1080p 같은 해상도, $fps: 초당 프레임 수.
sess-res-fps = { $res } · { $fps }fps
sess-original-res = 원래 해상도
sess-quality-game = 게임 모드
sess-steady-wifi = Wi-Fi 안정화
sess-boost-check = 켤 수 있는지 확인하는 중…
# $height: 화면 높이(픽셀, 예 1080).
sess-res-max = 최대 { $height }p
sess-resolution = 해상도
sess-frame-rate = 프레임 속도
sess-bitrate-cap = 비트레이트 한도
sess-fps-value = { $fps }fps

## 전송 항목

sess-paused-network = 일시 중지됨, 네트워크를 기다리는 중
sess-preparing = 준비하는 중…
# $time: 예 “2분 5초”.
sess-time-left = { $time } 남음
# $size: 예 “12 MB”, $folder: 보낸 위치.
sess-sent-to = { $folder }에 { $size } 보냄
sess-downloaded = { $size } 다운로드됨
sess-failed = 실패
# 시간: $h 시간, $m 분, $s 초.
sess-dur-hm = { $h }시간 { $m }분
sess-dur-ms = { $m }분 { $s }초
sess-dur-s = { $s }초

## 연결 패널

sess-path-proxy = 로컬 프록시 경유
sess-path-lan = 로컬 네트워크에서 직접 연결
sess-path-ipv6 = IPv6로 직접 연결
sess-path-punched = 라우터를 통과하여 직접 연결
sess-path-relay = 릴레이 서버 경유
sess-link-tip = 이 기기가 원격 컴퓨터에 연결되는 방식
# $path: sess-path- 텍스트 중 하나, $note: 추가 정보.
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = 화면을 부드럽게 유지하기 위해 해상도를 자동으로 낮췄습니다
sess-auto-720 = 자동(최대 720p)
sess-row-latency = 지연 시간
sess-row-bitrate = 비트레이트
sess-row-addr = 주소
sess-row-connected = 연결 시간
sess-row-latency-p95 = 지연 시간(p95)
sess-row-decode = 디코딩
sess-row-remote-screen = 원격 화면
sess-row-capture-encode = 캡처 / 인코딩
sess-row-send-fps = 전송 프레임
sess-row-qp = 양자화 값(QP)
sess-row-loss = 패킷 손실
sess-row-audio-buffer = 오디오 버퍼
sess-row-audio-fix = 오디오 복구
sess-less = 간단히
sess-more = 자세히
sess-show-stats = 통계 표시
sess-show-stats-tip = 연결의 기술 정보를 화면에 표시합니다
