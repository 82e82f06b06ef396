# 호스트 프롬프트(패널): 연결 요청, 로그인 요청, 연결 창.

## 연결 창: 연결된 각 기기가 하는 작업

prompt-row-control = 제어 중
prompt-row-view = 보는 중
prompt-row-files = 파일 전송 중
prompt-row-console = 콘솔
prompt-row-ports = 포트 포워딩

## 이 컴퓨터에 대한 연결 요청

# $name: 요청하는 기기.
prompt-request-control = “{ $name }”에서 이 컴퓨터를 제어하려고 합니다
prompt-request-view = “{ $name }”에서 이 컴퓨터를 보려고 합니다
prompt-request-files = “{ $name }”에서 이 컴퓨터로 파일을 전송하려고 합니다
prompt-request-console = “{ $name }”에서 이 컴퓨터의 콘솔을 열려고 합니다
prompt-request-ports = “{ $name }”에서 이 컴퓨터의 포트를 포워딩하려고 합니다
# $id: 상대방 기기의 ID.
prompt-peer-id = 상대방 기기 ID { $id }
prompt-view-to-control = 상대방이 이 컴퓨터를 보고 있으며 제어 권한을 요청합니다
# 뒤에 비교할 짧은 코드가 이어집니다.
prompt-confirm-code = 상대방 화면에 다음 코드가 표시되는지 확인하세요:
# $seconds: 요청이 자동으로 거절될 때까지 남은 시간.
prompt-auto-deny = { $seconds }초 후 자동으로 거절됩니다
prompt-accept = 수락

## 이 컴퓨터의 계정에 로그인하려는 새 기기

prompt-login-title = 새 기기 “{ $name }”에서 이 컴퓨터의 계정에 로그인하려고 합니다
prompt-login-not-you = 본인이 아니라면 거부하고 계정 비밀번호를 변경하세요
prompt-login-locked = 잠금 비밀번호가 설정되어 있습니다. 허용하려면 { brand }의 잠금을 해제하세요

## 연결 창: 연결된 기기

prompt-peer-yours = 내 기기
prompt-peer-temporary = 기기 ID { $id } · 임시 비밀번호
prompt-peer-fixed = 기기 ID { $id } · 고정 비밀번호
prompt-peer-accepted = 기기 ID { $id } · 이 컴퓨터에서 수락함
prompt-peer-other = 기기 ID { $id }
prompt-allow-control = 제어 허용
prompt-allow-control-tip = 상대방이 이 컴퓨터의 키보드와 마우스를 사용할 수 있게 합니다
prompt-view-only-tip = 상대방은 화면을 볼 수 있지만 제어할 수는 없습니다
prompt-disconnect-all = 모두 연결 끊기
# $name: 사용 중인 USB 장치.
prompt-row-usb = USB 장치 “{ $name }”
# $count: 이 요청 뒤에 대기 중인 요청 수.
prompt-more-requests = 추가 요청 { $count }개
