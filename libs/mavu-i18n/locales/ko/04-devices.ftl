# 메인 앱: 내 기기와 포트 포워딩.

## 탐색과 즐겨찾기

nav-assist = 원격 지원
fav-title = 즐겨찾기
fav-add = 즐겨찾기에 추가
fav-remove = 즐겨찾기에서 제거
fav-forget-password = 저장된 비밀번호 삭제

## 내 기기: 목록

dev-no-match = 검색 조건과 일치하는 기기가 없습니다
dev-badge-more = 더 보기
# 기기 카드에 표시되는 진입 방법.
dev-entry-files = 파일
dev-entry-view = 보기
dev-entry-ports = 포트
# $label: 위 항목 중 하나, $count: 열려 있는 개수.
dev-entry-with-count = { $label }({ $count })
dev-copy-id = 기기 ID 복사
dev-remove-from-account = 계정에서 제거
dev-change-fixed-password = 고정 비밀번호 변경
dev-set-fixed-password = 고정 비밀번호 설정
dev-hosting-off = 원격 접속 꺼짐
dev-hosting-on = 원격 접속 켜짐
dev-signed-out-note = 로그인하면 계정에 있는 기기가 여기에 표시됩니다.
dev-sign-in-up = 로그인 또는 가입
# $total: 계정에 있는 기기 수.
dev-count = 기기 { $total }대
# $total: 기기 수, $online: 그중 온라인인 기기 수.
dev-count-online = 기기 { $total }대 · { $online }대 온라인
dev-refreshing = 새로 고치는 중…
dev-refresh = 새로 고침
dev-offline = 오프라인
dev-online = 온라인
dev-checking = 확인하는 중…
dev-status-unknown = 상태 알 수 없음
dev-show-window = 창 표시
dev-show-all-count = 모두 보기({ $count })
# $count: 이 기기에 대해 켜져 있는 포트 포워딩 수.
dev-ports-open = 포트 { $count }개 포워딩 중
dev-empty-note = 계정으로 로그인한 기기가 여기에 표시됩니다.

## 내 기기: 기기 세부 정보

dev-config = 구성
dev-info-model = 모델
dev-info-system = 시스템
dev-info-cpu = 프로세서
dev-info-gpu = 그래픽
dev-info-memory = 메모리
dev-info-screens = 디스플레이
dev-info-mac = MAC 주소
dev-info-hostname = 컴퓨터 이름
dev-info-version = { brand } 버전
# 목록 항목 사이에 들어갑니다(예: 두 디스플레이 크기).
dev-list-separator = { ", " }
# $name: 기기 이름.
dev-remove-title = “{ $name }” 기기를 계정에서 제거하시겠습니까?
dev-remove-body = 기기에는 계속 설치되어 있지만, 다시 로그인할 때까지 계정에 더 이상 표시되지 않습니다.
# $peer: 이 기기에 연결된 기기.
dev-in-use = { $peer }에서 사용 중
# $device: 연결을 종료하려던 기기.
dev-end-failed = “{ $device }”의 연결을 종료할 수 없습니다
dev-end-update = 여기에서 연결을 종료하려면 “{ $device }”의 { brand }를 업데이트하세요
dev-end-offline = “{ $device }” 기기가 오프라인 상태입니다
dev-end-gone = 해당 연결은 이미 종료되었습니다
dev-details = 세부 정보

## 내 기기: 휴대폰 및 태블릿

dev-phones = 휴대폰 및 태블릿
dev-control-only = 제어만 가능(다른 기기에서 제어할 수 없음)
dev-phone-note = 계정에 있는 휴대폰과 태블릿으로 컴퓨터를 제어할 수 있지만, 휴대폰과 태블릿 자체는 제어할 수 없습니다.
# $date: 마지막으로 사용한 때.
dev-phone-last = 마지막 사용: { $date }
dev-remove-phone-body = 이 휴대폰 또는 태블릿은 계정에서 로그아웃됩니다.

## 포트 포워딩: 프리셋과 예시

pf-preset-rdp = 원격 데스크톱(RDP)
pf-preset-web = 웹 페이지
pf-preset-web-port = 웹 페이지({ $port }번 포트)
pf-demo-screen-sharing = 화면 공유
pf-demo-nas = NAS 관리 페이지
pf-test-rule = 테스트 포워딩({ $port }번 포트)
# 사용자가 이름을 지정하지 않은 포워딩의 이름.
pf-default-name = 포트 { $port }
pf-open-browser = 브라우저에서 열기
pf-open-screen-sharing = 화면 공유 열기
pf-open-rdp = 원격 데스크톱 열기
# $target: 원격 측의 주소와 포트, $device: 원격 기기, $local: 이 컴퓨터의 주소.
pf-sentence = “{ $device }”의 { $target }에 이 컴퓨터의 { $local }에서 접속할 수 있습니다
# $address: 연결할 로컬 주소.
pf-hint-rdp-mac = Windows App(Microsoft 원격 데스크톱)에서 { $address } 주소로 PC를 추가하세요
pf-hint-rdp-win = 원격 데스크톱 연결에서 { $address }에 연결하세요
pf-hint-ssh = 다음 명령으로 연결하세요: ssh -p { $port } localhost
pf-hint-vnc = VNC 뷰어에서 { $address }에 연결하세요

## 포트 포워딩: 기기 한 대의 페이지

pf-page-intro = “{ $name }”의 서비스를 이 컴퓨터에서 실행 중인 것처럼 사용할 수 있습니다.
pf-page-info = 포워딩된 포트는 이 앱이 열려 있고 원격 기기가 온라인 상태일 때 작동합니다.
pf-idle = 사용 안 함
# $route: 네트워크 경로(예: “P2P(IPv6)”).
pf-connected = 연결됨 · { $route }
# $ms: 왕복 시간(밀리초).
pf-connected-rtt = 연결됨 · { $route } · { $ms }ms
pf-update-host = 원격 기기를 업데이트할 수 없습니다: { $error }
pf-retrying = 다시 시도하는 중…
pf-add = 포워딩 추가
pf-device-offline = 기기 오프라인
pf-empty = 아직 포워딩된 포트가 없습니다
# $name: 프리셋 이름, $port: 해당 포트.
pf-add-preset-tip = { $name } 포워딩({ $port }번 포트)
pf-off = 꺼짐
pf-waiting = 기기를 기다리는 중…
pf-paused = “{ $device }” 기기가 오프라인 상태여서 일시 중지됨
pf-resume = 재개
pf-ready = 준비됨
# $count: 열린 연결 수, $down과 $up: 받은 데이터와 보낸 데이터(이미 형식 지정됨).
pf-traffic = 연결 { $count }개 · ↓ { $down } · ↑ { $up }
pf-edit = 편집
pf-turn-off = 끄기
pf-turn-on = 켜기
pf-copy-local = 로컬 주소 복사
pf-delete-title = “{ $name }” 포워딩을 삭제하시겠습니까?

## 포트 포워딩: 추가와 편집

pf-host-required = 원격 주소를 입력하세요
pf-port-range = 1~65535 범위의 포트를 입력하세요
pf-local-range = 1~65535 범위의 로컬 포트를 입력하세요
pf-local-taken = 이 컴퓨터에서 { $port }번 포트가 이미 사용 중입니다
pf-edit-title = 포워딩 편집
pf-add-title = 포워딩 추가
pf-custom = 사용자 지정
pf-name-hint = 이름(선택 사항)
pf-remote-address = 원격 주소
pf-remote-address-tip = 원격 기기에서 보이는 주소입니다. 해당 기기 자체의 서비스에는 localhost를 사용하세요.
pf-remote-port = 원격 포트
pf-local-port = 로컬 포트
# $value: 입력 예시.
pf-example = 예: { $value }
# $local: 로컬 포트, $target: 원격 측에서 연결되는 곳.
pf-summary = localhost:{ $local } → { $target }

## 포트 포워딩: 개요와 종료

pf-turn-all-off = 모두 끄기
pf-overview-info = 포트 포워딩을 사용하면 원격 기기의 서비스에 이 컴퓨터에서 접속할 수 있습니다.
pf-none-on = 켜져 있는 포워딩이 없습니다
# $count: 켜져 있는 포워딩 수.
pf-quit-title = 포워딩 { $count }개가 아직 켜져 있습니다
pf-quit-body = 종료하면 포트 포워딩이 꺼집니다. 대신 앱을 백그라운드에서 계속 실행할 수 있습니다.
pf-keep-running = 계속 실행
pf-quit-stop = 중지하고 종료
