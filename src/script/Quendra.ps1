<#
    Tavolen host script.

    Runs hidden for the whole run of the wizard, so the administrator signs
    in only once. The program sends one JSON request per line on standard
    input: {"id":N,"cmd":"...","args":{...}}. The script answers on standard
    output with lines that start with "LOG|" (progress text shown to the
    user) or "RESULT|" (the reply: {"id":N,"ok":true|false,"data":...,"error":"..."}).
    When standard input closes, the script disconnects from Exchange Online
    and Microsoft Graph and stops.

    Runs unchanged on Windows PowerShell 5.1 and PowerShell 7.
#>

# ---------------------------------------------------------------- prologue

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$WarningPreference = 'SilentlyContinue'

try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }
try { [Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }

# ---------------------------------------------------------------- state

$script:connected = $false
$script:graphConnected = $false
$script:orgName = ''
$script:notes = New-Object System.Collections.Generic.List[string]
$script:changes = New-Object System.Collections.Generic.List[string]
$RelayConnectorName = 'Quendra relay (TAVO)'

# Straight to the process's output writer: nothing is formatted, wrapped or
# held back, and log text never mixes with a function's return value.
$script:stdout = [Console]::Out

# ---------------------------------------------------------------- output

function Write-Log {
    param([string]$Message)
    $script:stdout.WriteLine('LOG|' + $Message)
    $script:stdout.Flush()
}

function Send-Reply {
    param($Id, [bool]$Ok, $Data, [string]$ErrorText)
    $reply = [ordered]@{
        id    = $Id
        ok    = $Ok
        data  = $Data
        error = $ErrorText
    }
    $json = ConvertTo-Json -InputObject $reply -Compress -Depth 8
    $script:stdout.WriteLine('RESULT|' + $json)
    $script:stdout.Flush()
}

# Reads an argument by name without regard to letter case; absent is $null.
function Get-Arg {
    param($Args_, [string]$Name)
    if ($null -eq $Args_) { return $null }
    foreach ($p in $Args_.PSObject.Properties) {
        if ([string]::Equals($p.Name, $Name, [StringComparison]::OrdinalIgnoreCase)) {
            return $p.Value
        }
    }
    return $null
}

function Get-ArgText {
    param($Args_, [string]$Name)
    $v = Get-Arg $Args_ $Name
    if ($null -eq $v) { return '' }
    return [string]$v
}

# ---------------------------------------------------------------- commands

function Invoke-Connect {
    param($Arguments)
    throw 'Signing in is not available in this version yet.'
}

function Invoke-Mailboxes {
    param($Arguments)
    throw 'Listing mailboxes is not available in this version yet.'
}

function Invoke-Configure {
    param($Arguments)
    throw 'Configuring is not available in this version yet.'
}

function Invoke-CaCheck {
    param($Arguments)
    throw 'The Conditional Access check is not available in this version yet.'
}

function Invoke-CaApply {
    param($Arguments)
    throw 'Changing Conditional Access is not available in this version yet.'
}

# ---------------------------------------------------------------- read loop

$stdin = [Console]::In
while ($true) {
    $line = $stdin.ReadLine()
    if ($null -eq $line) { break }
    if ([string]::IsNullOrWhiteSpace($line)) { continue }

    $id = 0
    try {
        $req = ConvertFrom-Json -InputObject $line
        $id = $req.id
        $script:notes.Clear()
        $script:changes.Clear()

        $cmd = [string]$req.cmd
        switch ($cmd.ToLowerInvariant()) {
            'connect'   { $data = Invoke-Connect $req.args }
            'mailboxes' { $data = Invoke-Mailboxes $req.args }
            'configure' { $data = Invoke-Configure $req.args }
            'cacheck'   { $data = Invoke-CaCheck $req.args }
            'caapply'   { $data = Invoke-CaApply $req.args }
            default     { throw "Unknown command '$($req.cmd)'." }
        }
        Send-Reply $id $true $data ''
    }
    catch {
        $message = $_.Exception.Message
        Write-Log ('Error: ' + $message)
        Send-Reply $id $false $null $message
    }
}

# ---------------------------------------------------------------- sign-out

if ($script:connected) {
    try { Disconnect-ExchangeOnline -Confirm:$false | Out-Null } catch { }
}
if ($script:graphConnected) {
    try { Disconnect-MgGraph | Out-Null } catch { }
}
