# Tests of the simulated tenant (sim/Modules, sim/Gallery, sim/tenants). Self-contained, no Pester:
#   pwsh -NoProfile -File sim/tests/Sim.Tests.ps1
# Works from any directory, uses temporary copies of the sample tenant and removes them at the end.
# Prints one line per test and "N passed, M failed"; exits 1 when a test failed.

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2.0

$SimRoot = Split-Path $PSScriptRoot -Parent
$SamplePath = Join-Path (Join-Path $SimRoot 'tenants') 'sample.json'
$Sep = [IO.Path]::PathSeparator
$OriginalModulePath = $env:PSModulePath
$OriginalTenant = $env:TAVOLEN_SIM_TENANT
$OriginalInstallDir = $env:TAVOLEN_SIM_INSTALL_DIR
$WorkDir = Join-Path ([IO.Path]::GetTempPath()) ('tavolen-sim-tests-' + [guid]::NewGuid().ToString('N'))
New-Item -ItemType Directory -Path $WorkDir | Out-Null
$script:Passed = 0
$script:Failed = 0
$script:TenantNo = 0

$Base = 'https://graph.microsoft.com/v1.0'
$GraphScopes = @('User.Read.All', 'GroupMember.Read.All', 'Policy.Read.All', 'Policy.ReadWrite.ConditionalAccess', 'Policy.ReadWrite.SecurityDefaults')
$NotConnected = 'You must call the Connect-ExchangeOnline cmdlet before calling any other cmdlets.'
$BreakGlassId = 'f82673ee-fa34-4aed-b4b0-f89ebf7e0cde'
$BlockLegacyId = '2d03a78d-bf45-4745-b40c-e6a5127f64c5'

# ---------------------------------------------------------------- harness

function Test-Case([string] $Name, [scriptblock] $Body) {
    try {
        & $Body
        $script:Passed++
        Write-Host "ok   $Name"
    }
    catch {
        $script:Failed++
        $where = ''
        if ($_.InvocationInfo) { $where = " (line $($_.InvocationInfo.ScriptLineNumber))" }
        Write-Host "FAIL $Name`n     $($_.Exception.Message)$where"
    }
}

function Format-Value($Value) {
    if ($null -eq $Value) { return '<null>' }
    if ($Value -is [System.Collections.IEnumerable] -and $Value -isnot [string] -and $Value -isnot [System.Collections.IDictionary]) {
        return '[' + ((@($Value) | ForEach-Object { Format-Value $_ }) -join ', ') + ']'
    }
    "'$Value'"
}

function Assert-Equal($Expected, $Actual, [string] $What) {
    $e = Format-Value $Expected
    $a = Format-Value $Actual
    if ($e -cne $a) { throw "${What}: expected $e, got $a" }
}

function Assert-True($Condition, [string] $What) {
    if (-not $Condition) { throw "Expected: $What" }
}

function Assert-Throws([scriptblock] $Block, [string] $Like, [string] $What) {
    $message = $null
    try { & $Block } catch { $message = $_.Exception.Message }
    if ($null -eq $message) { throw "${What}: nothing was thrown" }
    if ($Like -and $message -notlike $Like) { throw "${What}: the message '$message' is not like '$Like'" }
    $message
}

# ---------------------------------------------------------------- tenant and module set-up

function Set-SimModulePath([string[]] $First) {
    $env:PSModulePath = (@($First) + $OriginalModulePath) -join $Sep
}

function Reset-SimModules {
    # Fresh module state (sign-ins live in the modules) and features read anew from the tenant.
    Get-Module | Where-Object { $_.Name -eq 'TavolenSim' -or $_.ModuleBase.StartsWith($SimRoot) -or $_.ModuleBase.StartsWith($WorkDir) } |
        Remove-Module -Force
    Import-Module ExchangeOnlineManagement, Microsoft.Graph.Authentication, DnsClient -Force
}

function New-TestTenant([scriptblock] $Change) {
    # A temporary copy of the sample, optionally changed, made the current tenant.
    $script:TenantNo++
    $path = Join-Path $WorkDir "tenant$($script:TenantNo).json"
    $tenant = Get-Content -Raw -LiteralPath $SamplePath | ConvertFrom-Json
    if ($Change) { & $Change $tenant }
    $tenant | ConvertTo-Json -Depth 40 | Set-Content -LiteralPath $path -Encoding UTF8
    $env:TAVOLEN_SIM_TENANT = $path
    Reset-SimModules
    $path
}

function Read-TestTenant {
    # Read with PowerShell's own JSON reader, independent of the sim's.
    Get-Content -Raw -LiteralPath $env:TAVOLEN_SIM_TENANT | ConvertFrom-Json
}

function Get-LoggedCalls([string] $Cmdlet) {
    @((Read-TestTenant).calls | Where-Object { $_.cmdlet -eq $Cmdlet })
}

function Connect-TestExchange {
    Connect-ExchangeOnline -ShowBanner:$false -DisableWAM
}

function Connect-TestGraph {
    Connect-MgGraph -Scopes $GraphScopes -NoWelcome
}

function Set-Prop($Object, [string] $Name, $Value) {
    $Object | Add-Member -NotePropertyName $Name -NotePropertyValue $Value -Force
}

function New-AwkwardTenant {
    # The sample with mailboxes that test every corner of the recipient view and the identity test.
    New-TestTenant {
        param($t)
        $t.mailboxes += @(
            [pscustomobject]@{ PrimarySmtpAddress = 'bare@larkfielddental.com' }
            [pscustomobject]@{ DisplayName = 'Only Upn'; UserPrincipalName = 'Upn.Only@LarkfieldDental.com'; RecipientTypeDetails = 'sharedmailbox'; ExternalDirectoryObjectId = $null }
            [pscustomobject]@{ Name = ''; Alias = $null; DisplayName = 42; PrimarySmtpAddress = 'Case@LarkfieldDental.com'; EmailAddresses = 'smtp:case@larkfielddental.com' }
            [pscustomobject]@{ Alias = 'nested'; PrimarySmtpAddress = "x@larkfielddental.com"; EmailAddresses = @('smtp:y@larkfielddental.com', @('a', 'b'), $null, "smtp:x@larkfielddental.com`n") }
            [pscustomobject]@{ Alias = 'extra'; PrimarySmtpAddress = 'extra@larkfielddental.com'; Password = 'secret'; members = @('m'); Notes = [pscustomobject]@{ A = @(1, [pscustomobject]@{ B = $true }) }; Guid = 'fixed' }
            [pscustomobject]@{ Alias = @('list', @('in', 'list'), $null); PrimarySmtpAddress = 'lost@larkfielddental.com'; EmailAddresses = @('smtp:other@larkfielddental.com') }
            [pscustomobject]@{ Alias = 'room'; PrimarySmtpAddress = 'room2@larkfielddental.com'; RecipientTypeDetails = 'RoomMailbox' }
            'not an entry'
        )
    }
}

function Get-PowerShellPath {
    # The executable of this edition, for a fresh session (pwsh may run as a dotnet tool).
    if ($PSVersionTable.PSEdition -eq 'Desktop') { return Join-Path $PSHOME 'powershell.exe' }
    foreach ($name in @('pwsh.exe', 'pwsh')) {
        $candidate = Join-Path $PSHOME $name
        if (Test-Path -LiteralPath $candidate -PathType Leaf) { return $candidate }
    }
    (Get-Command pwsh -CommandType Application | Select-Object -First 1).Source
}

function Import-Gallery {
    foreach ($name in @('PowerShellGet', 'PackageManagement')) {
        Import-Module (Join-Path (Join-Path $SimRoot 'Gallery') $name) -Force
    }
}

$TestPassword = ConvertTo-SecureString 'Qw3rtyUiopAsdfGhjk2L' -AsPlainText -Force

Set-SimModulePath (Join-Path $SimRoot 'Modules')

try {
    # ------------------------------------------------------------ JSON of the tenant file

    Test-Case 'JSON reader and writer keep values and types' {
        Import-Module (Join-Path (Join-Path $SimRoot 'Modules') 'TavolenSim') -Force
        $cases = @(
            @{ In = '{"a":"x\"y\\z\n\t\u00e9\ud83d\ude00","b":"\/"}'; Out = '{"a":"x\"y\\z\n\t' + [char]0xe9 + [char]0xd83d + [char]0xde00 + '","b":"/"}' }
            @{ In = '[ [], {}, [[1]], {"k":[]} ]'; Out = '[[],{},[[1]],{"k":[]}]' }
            @{ In = '{"i":7,"n":-12.5e2,"big":12345678901,"t":true,"f":false,"z":null}'; Out = '{"i":7,"n":-1250,"big":12345678901,"t":true,"f":false,"z":null}' }
            @{ In = '{"when":"2024-09-16T08:41:27.5531284Z"}'; Out = '{"when":"2024-09-16T08:41:27.5531284Z"}' }
            @{ In = '{"ctl":"\u0001"}'; Out = '{"ctl":"\u0001"}' }
        )
        foreach ($c in $cases) {
            Assert-Equal $c.Out (ConvertTo-SimJson (ConvertFrom-SimJson $c.In) -Compress) "round trip of $($c.In)"
        }
        $v = ConvertFrom-SimJson '{"i":7,"big":12345678901,"d":1.5,"s":"2024-01-01T00:00:00Z","l":["x"]}'
        Assert-Equal 'Int32 Int64 Double String ArrayList' ((@('i', 'big', 'd', 's', 'l') | ForEach-Object { $v[$_].GetType().Name }) -join ' ') 'value types'
        foreach ($bad in @('{"a":1,}', '[1 2]', '{"a"}', '', 'tru', '{"a":1} x', '"open')) {
            Assert-Throws { ConvertFrom-SimJson $bad } 'Invalid JSON*' "parsing <$bad>" | Out-Null
        }
    }

    Test-Case 'the compiled JSON reader and writer give what the PowerShell ones give' {
        $sim = Import-Module (Join-Path (Join-Path $SimRoot 'Modules') 'TavolenSim') -Force -PassThru
        & $sim { Initialize-SimCompiledJson }
        $texts = @(
            '{"a":"x\"y\\z\n\t\u00e9\ud83d\ude00\b\f","b":"\/","c":"\q\u12"}'
            '[ [], {}, [[1]], {"k":[]}, {"A":1,"a":2} ]'
            '{"i":7,"n":-12.5e2,"big":12345678901,"huge":123456789012345678901,"d":0.1,"t":true,"f":false,"z":null}'
            '{"when":"2024-09-16T08:41:27.5531284Z","ctl":"\u0001\r"}'
            [System.IO.File]::ReadAllText($SamplePath)
        )
        foreach ($t in $texts) {
            $slow = ConvertFrom-SimJson $t
            $fast = [TavolenSim.SimJson]::Parse($t)
            foreach ($compress in $true, $false) {
                $expected = ConvertTo-SimJson $slow -Compress:$compress
                Assert-Equal $expected ([TavolenSim.SimJson]::Write($fast, $compress)) "compiled reader, then writer ($compress)"
                Assert-Equal $expected (ConvertTo-SimJson $slow -Compress:$compress -Compiled) "compiled writer ($compress)"
            }
        }
        $v = [TavolenSim.SimJson]::Parse('{"i":7,"big":12345678901,"d":1.5,"s":"x","l":["x"],"o":{"K":1}}')
        Assert-Equal 'Int32 Int64 Double String ArrayList OrderedDictionary' ((@('i', 'big', 'd', 's', 'l', 'o') | ForEach-Object { $v[$_].GetType().Name }) -join ' ') 'value types'
        Assert-Equal 1 $v['o']['k'] 'member names without regard to case'
        $custom = [ordered]@{ p = [pscustomobject]@{ b = $true; s = [switch]$true; g = [guid]'00000000-0000-0000-0000-000000000001'; n = [int64]5 }; q = @('a', 1) }
        Assert-Equal (ConvertTo-SimJson $custom -Compress) (ConvertTo-SimJson $custom -Compress -Compiled) 'objects, switches and arrays'
        foreach ($bad in @('{"a":1,}', '[1 2]', '{"a"}', '', 'tru', '{"a":1} x', '"open', '{"a":1.}', '[-]')) {
            Assert-Throws { [TavolenSim.SimJson]::Parse($bad) } '*Invalid JSON*' "parsing <$bad>" | Out-Null
        }
    }

    Test-Case 'a large tenant is generated, parsed once per process and still written at every call' {
        $path = Join-Path $WorkDir 'large.json'
        $out = & (Get-PowerShellPath) -NoProfile -File (Join-Path (Join-Path $SimRoot 'tools') 'New-LargeTenant.ps1') -Path $path -Mailboxes 2500 -Domains 5
        Assert-True ($LASTEXITCODE -eq 0) "the generator ran: $out"
        $env:TAVOLEN_SIM_TENANT = $path
        Reset-SimModules
        $tenant = Read-TestTenant
        Assert-Equal 2509 @($tenant.mailboxes).Count 'mailboxes: the sample''s and the generated'
        $last = @($tenant.mailboxes)[-1]
        Assert-Equal 'branch005.example' ($last.PrimarySmtpAddress -replace '^.*@', '') 'spread over the domains'
        Assert-True (@($last.EmailAddresses) -contains 'smtp:dev.archer.02499@larkfielddental.com') 'an alias on the default domain'

        Connect-TestExchange
        Assert-Equal 9 @(Get-AcceptedDomain).Count 'accepted domains'
        $cache = & (Get-Module TavolenSim) { $script:TenantCache }
        Assert-True ($null -ne $cache -and $cache.Path -eq (Resolve-Path $path).ProviderPath) 'the parsed tenant is kept'
        # Someone else changes the file: the next call sees it, and still logs to the file.
        $text = [System.IO.File]::ReadAllText($path).Replace('"branch003.example"', '"branch903.example"')
        [System.IO.File]::WriteAllText($path, $text)
        Assert-True (@(Get-AcceptedDomain | ForEach-Object { $_.DomainName }) -contains 'branch903.example') 'a change by someone else is seen (same length)'
        $calls = @((Read-TestTenant).calls | ForEach-Object { $_.cmdlet })
        Assert-Equal 'Connect-ExchangeOnline Get-AcceptedDomain Get-AcceptedDomain' ($calls -join ' ') 'every call written back'
    }

    # ------------------------------------------------------------ modules and their contract

    Test-Case 'modules are found and imported by name from PSModulePath' {
        New-TestTenant | Out-Null
        foreach ($name in @('ExchangeOnlineManagement', 'Microsoft.Graph.Authentication', 'DnsClient')) {
            $available = @(Get-Module -ListAvailable -Name $name | Where-Object { $_.ModuleBase.StartsWith($SimRoot) })
            Assert-Equal 1 $available.Count "$name found under sim/Modules"
            $loaded = Get-Module -Name $name
            Assert-True ($null -ne $loaded -and $loaded.ModuleBase.StartsWith($SimRoot)) "$name imported from sim/Modules"
        }
    }

    Test-Case 'every operation the host script uses exists with its parameters' {
        New-TestTenant | Out-Null
        $contract = [ordered]@{
            'Connect-ExchangeOnline'      = @('ShowBanner', 'UserPrincipalName', 'DisableWAM')
            'Disconnect-ExchangeOnline'   = @('Confirm')
            'Get-ConnectionInformation'   = @()
            'Get-OrganizationConfig'      = @()
            'Get-AcceptedDomain'          = @()
            'Get-Mailbox'                 = @('RecipientTypeDetails', 'ResultSize')
            'Get-InboundConnector'        = @()
            'New-InboundConnector'        = @('Name', 'ConnectorType', 'SenderDomains', 'SenderIPAddresses', 'RestrictDomainsToIPAddresses', 'RequireTls', 'Enabled', 'Comment')
            'Set-InboundConnector'        = @('Identity', 'ConnectorType', 'SenderDomains', 'SenderIPAddresses', 'RestrictDomainsToIPAddresses', 'RequireTls', 'Enabled', 'Comment')
            'Get-MailUser'                = @('HVEAccount', 'ResultSize')
            'New-MailUser'                = @('HVEAccount', 'Name', 'PrimarySmtpAddress', 'Password')
            'Set-MailUser'                = @('Identity', 'Password')
            'Get-Recipient'               = @('Identity')
            'Get-User'                    = @('Identity')
            'Set-User'                    = @('Identity', 'AuthenticationPolicy')
            'Get-AuthenticationPolicy'    = @('Identity')
            'New-AuthenticationPolicy'    = @('Name', 'AllowBasicAuthSmtp')
            'Get-BillingPolicy'           = @('ResourceType')
            'Set-HVEAccountBillingPolicy' = @('Identity', 'BillingPolicyId')
            'Set-MgGraphOption'           = @('DisableLoginByWAM')
            'Connect-MgGraph'             = @('Scopes', 'NoWelcome')
            'Disconnect-MgGraph'          = @()
            'Invoke-MgGraphRequest'       = @('Method', 'Uri', 'OutputType', 'Body', 'ContentType')
            'Resolve-DnsName'             = @('Name', 'Type', 'DnsOnly', 'ErrorAction')
        }
        foreach ($name in $contract.Keys) {
            $cmd = Get-Command $name
            Assert-True $cmd.Module.ModuleBase.StartsWith($SimRoot) "$name comes from the sim"
            $missing = @($contract[$name] | Where-Object { -not $cmd.Parameters.ContainsKey($_) })
            Assert-Equal @() $missing "missing parameters of $name"
        }
        Assert-Equal 'SecureString' (Get-Command New-MailUser).Parameters['Password'].ParameterType.Name 'New-MailUser -Password type'
        Assert-Equal 'SecureString' (Get-Command Set-MailUser).Parameters['Password'].ParameterType.Name 'Set-MailUser -Password type'
    }

    Test-Case 'optional parameters and Set-MgGraphOption follow the tenant file' {
        $cases = @(
            @{ Service = 'exchange'; Feature = 'disableWam'; Command = 'Connect-ExchangeOnline'; Parameter = 'DisableWAM' }
            @{ Service = 'exchange'; Feature = 'hveAccount'; Command = 'New-MailUser'; Parameter = 'HVEAccount' }
            @{ Service = 'exchange'; Feature = 'hveAccount'; Command = 'Get-MailUser'; Parameter = 'HVEAccount' }
            @{ Service = 'graph'; Feature = 'noWelcome'; Command = 'Connect-MgGraph'; Parameter = 'NoWelcome' }
        )
        foreach ($c in $cases) {
            foreach ($on in @($true, $false)) {
                New-TestTenant { param($t) $t.modules.($c.Service).($c.Feature) = $on } | Out-Null
                Assert-Equal $on (Get-Command $c.Command).Parameters.ContainsKey($c.Parameter) "$($c.Command) -$($c.Parameter) with $($c.Feature)=$on"
            }
        }
        New-TestTenant { param($t) $t.modules.exchange.disableWam = $false } | Out-Null
        Assert-Throws { Connect-ExchangeOnline -ShowBanner:$false -DisableWAM } "*parameter*DisableWAM*" 'passing -DisableWAM to a module without it' | Out-Null
        New-TestTenant { param($t) $t.modules.graph.setMgGraphOption = $false } | Out-Null
        Assert-True ($null -eq (Get-Command Set-MgGraphOption -ErrorAction SilentlyContinue)) 'no Set-MgGraphOption when the file says so'
    }

    # ------------------------------------------------------------ Exchange sign-in

    Test-Case 'Connect-ExchangeOnline succeeds, fails or is abandoned as the tenant says' {
        $cases = @(
            @{ SignIn = @{ account = 'tom.ellery@larkfielddental.com'; outcomes = @('succeed') }; Upn = ''; Error = $null; User = 'tom.ellery@larkfielddental.com' }
            @{ SignIn = @{ outcomes = @('succeed') }; Upn = 'amelia.hart@larkfielddental.com'; Error = $null; User = 'amelia.hart@larkfielddental.com' }
            @{ SignIn = @{ outcomes = @('fail'); failMessage = 'AADSTS50076: multi-factor authentication required.' }; Upn = ''; Error = 'AADSTS50076: multi-factor authentication required.'; User = $null }
            @{ SignIn = @{ outcomes = @('fail') }; Upn = ''; Error = 'AADSTS50126:*'; User = $null }
            @{ SignIn = @{ outcomes = @('abandon') }; Upn = ''; Error = 'User canceled authentication.'; User = $null }
        )
        foreach ($c in $cases) {
            New-TestTenant { param($t) $t.signIn.exchange = $c.SignIn } | Out-Null
            $connect = { if ($c.Upn) { Connect-ExchangeOnline -ShowBanner:$false -DisableWAM -UserPrincipalName $c.Upn } else { Connect-TestExchange } }
            if ($c.Error) {
                Assert-Throws $connect $c.Error "sign-in with $($c.SignIn.outcomes)" | Out-Null
                Assert-True ($null -eq (Get-ConnectionInformation)) 'no connection after a failed sign-in'
                Assert-Throws { Get-OrganizationConfig } $NotConnected 'a cmdlet after a failed sign-in' | Out-Null
            }
            else {
                & $connect
                Assert-Equal $c.User (Get-ConnectionInformation).UserPrincipalName 'signed-in account'
                Assert-Equal 'Larkfield Dental Care' (Get-OrganizationConfig).DisplayName 'organisation after sign-in'
            }
            $logged = Get-LoggedCalls 'Connect-ExchangeOnline'
            Assert-Equal 1 $logged.Count 'logged sign-ins'
            Assert-Equal $(if ($c.Error) { $c.SignIn.outcomes[0] } else { 'succeed' }) $logged[0].outcome 'logged outcome'
            Assert-Equal $true $logged[0].parameters.DisableWAM 'logged -DisableWAM'
            Assert-Equal $false $logged[0].parameters.ShowBanner 'logged -ShowBanner'
        }
    }

    Test-Case 'an abandoned first sign-in window can be followed by a successful second one' {
        New-TestTenant { param($t) $t.signIn.exchange.outcomes = @('abandon', 'succeed') } | Out-Null
        Assert-Throws { Connect-TestExchange } 'User canceled authentication.' 'first attempt' | Out-Null
        Connect-ExchangeOnline -ShowBanner:$false
        Assert-Equal 'tom.ellery@larkfielddental.com' (Get-ConnectionInformation).UserPrincipalName 'account after the retry'
        Connect-ExchangeOnline -ShowBanner:$false
        $logged = Get-LoggedCalls 'Connect-ExchangeOnline'
        Assert-Equal @('abandon', 'succeed', 'succeed') @($logged | ForEach-Object { $_.outcome }) 'outcomes in turn, the last repeating'
        Assert-Equal @($true, $false, $false) @($logged | ForEach-Object { [bool]($_.parameters.PSObject.Properties.Name -contains 'DisableWAM') }) 'DisableWAM only on the first attempt'
    }

    Test-Case 'the banner is written unless -ShowBanner:$false' {
        New-TestTenant | Out-Null
        $quiet = @(Connect-ExchangeOnline -ShowBanner:$false 6>&1)
        Assert-Equal 0 $quiet.Count 'output with -ShowBanner:$false'
        $loud = (Connect-ExchangeOnline 6>&1 | Out-String)
        Assert-True ($loud -match 'Exchange Online') 'a banner without -ShowBanner:$false'
    }

    Test-Case 'Exchange cmdlets throw before sign-in and after sign-out' {
        New-TestTenant | Out-Null
        $calls = @(
            { Get-OrganizationConfig }
            { Get-AcceptedDomain }
            { Get-Mailbox -RecipientTypeDetails UserMailbox, SharedMailbox -ResultSize Unlimited }
            { Get-InboundConnector }
            { New-InboundConnector -Name 'x' -SenderDomains '*' }
            { Get-MailUser -HVEAccount -ResultSize Unlimited }
            { Get-Recipient -Identity 'reception@larkfielddental.com' }
            { Get-BillingPolicy -ResourceType HVE }
        )
        foreach ($call in $calls) { Assert-Throws $call $NotConnected "before sign-in: $call" | Out-Null }
        Assert-True ($null -eq (Get-ConnectionInformation)) 'no connection information before sign-in'
        Connect-TestExchange
        Assert-Equal 4 @(Get-AcceptedDomain).Count 'domains once signed in'
        Disconnect-ExchangeOnline -Confirm:$false
        foreach ($call in $calls) { Assert-Throws $call $NotConnected "after sign-out: $call" | Out-Null }
        $out = Get-LoggedCalls 'Disconnect-ExchangeOnline'
        Assert-Equal 1 $out.Count 'logged sign-outs'
        Assert-Equal $false $out[0].parameters.Confirm 'logged -Confirm:$false'
        Assert-Equal $NotConnected (Get-LoggedCalls 'Get-OrganizationConfig')[0].error 'failed call logged with its error'
    }

    # ------------------------------------------------------------ Exchange objects

    Test-Case 'organisation, accepted domains and connection information look like the service' {
        New-TestTenant | Out-Null
        Connect-TestExchange
        $org = Get-OrganizationConfig
        Assert-Equal 'Block Basic Auth' $org.DefaultAuthenticationPolicy 'DefaultAuthenticationPolicy'
        Assert-True ($org.RejectDirectSend -is [bool] -and -not $org.RejectDirectSend) 'RejectDirectSend is a false bool'
        $domains = @(Get-AcceptedDomain)
        Assert-Equal @('larkfielddental.com', 'larkfield-dental.co.uk', 'larkfielddental.onmicrosoft.com', 'larkfielddental.mail.onmicrosoft.com') @($domains | ForEach-Object { $_.DomainName }) 'domain names'
        Assert-True (@($domains | Where-Object { $_.Default -isnot [bool] }).Count -eq 0) 'Default is a bool on every domain'
        Assert-Equal @('larkfielddental.com') @($domains | Where-Object { $_.Default } | ForEach-Object { $_.DomainName }) 'the one default domain'
        Assert-Equal @('larkfielddental.onmicrosoft.com') @($domains | Where-Object { $_.InitialDomain } | ForEach-Object { $_.DomainName }) 'the initial domain'
        $info = @(Get-ConnectionInformation)
        Assert-Equal 1 $info.Count 'connections'
        Assert-Equal 'Connected' $info[0].State 'State'
    }

    Test-Case 'Get-Mailbox returns user and shared mailboxes shaped like the service' {
        New-TestTenant | Out-Null
        Connect-TestExchange
        $boxes = @(Get-Mailbox -RecipientTypeDetails UserMailbox, SharedMailbox -ResultSize Unlimited)
        Assert-Equal 7 $boxes.Count 'user and shared mailboxes (no room or equipment)'
        Assert-Equal @('SharedMailbox', 'UserMailbox') @($boxes | ForEach-Object { $_.RecipientTypeDetails } | Sort-Object -Unique) 'kinds'
        foreach ($b in $boxes) {
            Assert-True ($b.PrimarySmtpAddress -is [string]) "PrimarySmtpAddress of $($b.DisplayName) is text"
            Assert-True ($b.EmailAddresses -is [string[]]) "EmailAddresses of $($b.DisplayName) is a text array"
            Assert-Equal @() @($b.EmailAddresses | Where-Object { $_ -notmatch '^(SMTP|smtp):' }) "prefixes of $($b.DisplayName)"
            Assert-Equal @("SMTP:$($b.PrimarySmtpAddress)") @($b.EmailAddresses | Where-Object { $_ -cmatch '^SMTP:' }) "the one primary address of $($b.DisplayName)"
        }
        $jo = $boxes | Where-Object { $_.DisplayName -eq 'Jo Bell' }
        Assert-Equal 'Jo.Bell@LarkfieldDental.com' $jo.PrimarySmtpAddress 'stored letter case kept'
        $priya = $boxes | Where-Object { $_.DisplayName -eq 'Priya Nair' }
        Assert-Equal 'smtp:p.nair@larkfielddental.com' $priya.EmailAddresses[0] 'address order as stored'
        Assert-Equal 9 @(Get-Mailbox -ResultSize Unlimited).Count 'all mailboxes without a type filter'
        $limited = @(Get-Mailbox -ResultSize 2 -WarningVariable warned -WarningAction SilentlyContinue)
        Assert-Equal 2 $limited.Count 'mailboxes with -ResultSize 2'
        Assert-True ($warned.Count -eq 1 -and "$($warned[0])" -like 'There are more results available*') 'warning about more results'
        Assert-Throws { Get-Mailbox -RecipientTypeDetails Printer } '*RecipientTypeDetails*' 'an unknown recipient type' | Out-Null
    }

    Test-Case 'the compiled mailbox view of a large directory gives what the PowerShell one gives' {
        New-AwkwardTenant | Out-Null
        Connect-TestExchange
        $sim = Get-Module TavolenSim
        $views = foreach ($min in 1000000, 0) {
            & $sim { param($m) $script:CompiledDirectoryMinCount = $m } $min
            foreach ($types in @(@('UserMailbox', 'SharedMailbox'), $null)) {
                $boxes = @(if ($types) { Get-Mailbox -RecipientTypeDetails $types -ResultSize Unlimited } else { Get-Mailbox -ResultSize Unlimited })
                $kinds = @($boxes | ForEach-Object { @($_.PSObject.Properties | ForEach-Object { "$($_.Name):$(if ($null -eq $_.Value) { 'null' } else { $_.Value.GetType().Name })" }) -join ',' })
                (ConvertTo-SimJson $boxes -Compress) + "`n" + ($kinds -join "`n")
            }
        }
        Assert-True ($null -ne ('TavolenSim.SimDirectory' -as [type])) 'the compiled view was used'
        Assert-Equal 13 ([regex]::Matches($views[0], '"PrimarySmtpAddress"').Count) 'user and shared mailboxes, the added ones among them'
        Assert-True ($views[0] -notmatch 'secret' -and $views[0] -notmatch '"members"') 'hidden fields left out'
        Assert-Equal $views[0] $views[2] 'user and shared mailboxes'
        Assert-Equal $views[1] $views[3] 'every mailbox'
        Assert-Equal 4 @(Get-LoggedCalls 'Get-Mailbox').Count 'every call logged'
    }

    Test-Case 'the compiled identity test names what the PowerShell one names' {
        New-AwkwardTenant | Out-Null
        $sim = Get-Module TavolenSim
        $entries = @((Read-SimTenant).mailboxes | Where-Object { $_ -is [System.Collections.IDictionary] })
        $ids = [System.Collections.Generic.List[string]]::new()
        foreach ($e in $entries) {
            foreach ($k in 'Name', 'Alias', 'UserPrincipalName', 'PrimarySmtpAddress', 'DisplayName', 'ExternalDirectoryObjectId', 'Guid') {
                if ($e.Contains($k) -and $null -ne $e[$k]) { $ids.Add([string]$e[$k]) }
            }
            $ids.Add((Get-SimObjectId $e))
            foreach ($a in (Get-SimSmtpAddresses $e)) { $ids.Add(($a -replace '^smtp:', '')) }
        }
        foreach ($id in @($ids)) { $ids.Add(" $($id.ToUpperInvariant()) ") }
        $ids.AddRange([string[]]@('', '   ', 'nobody@larkfielddental.com', '42', 'x@larkfielddental.com'))
        & $sim { $script:CompiledDirectoryMinCount = 0 }
        Assert-True (Use-SimCompiledDirectory (Read-SimTenant) 'mailboxes') 'compiled'
        $slow = @(foreach ($e in $entries) { (@($ids | ForEach-Object { [int](Test-SimEntryIdentity $e $_) }) -join '') })
        $fast = @(foreach ($e in $entries) { (@($ids | ForEach-Object { [int][TavolenSim.SimDirectory]::TestIdentity($e, $_) }) -join '') })
        Assert-True (($slow -join '') -match '1' -and ($slow -join '') -match '0') 'the table holds both answers'
        Assert-Equal $slow $fast "entries against $($ids.Count) identities"
        # Through a cmdlet: only the entries the identity names, found either way.
        Connect-TestExchange
        $views = foreach ($min in 1000000, 0) {
            & $sim { param($m) $script:CompiledDirectoryMinCount = $m } $min
            ConvertTo-SimJson @(Get-Recipient -Identity ' CASE@larkfielddental.com') -Compress
        }
        Assert-True ($views[0] -match 'Case@LarkfieldDental.com') 'the entry is found'
        Assert-Equal $views[0] $views[1] 'Get-Recipient -Identity'
    }

    Test-Case 'New-InboundConnector and Set-InboundConnector are written to the tenant file' {
        New-TestTenant | Out-Null
        Connect-TestExchange
        Assert-Equal 0 @(Get-InboundConnector).Count 'connectors at the start'
        $settings = @{ ConnectorType = 'OnPremises'; SenderDomains = '*'; SenderIPAddresses = @('203.0.113.10'); RestrictDomainsToIPAddresses = $true; RequireTls = $false; Enabled = $true; Comment = 'Created by Tavolen (TAVO) so scanners can send mail.' }
        $created = New-InboundConnector -Name 'Quendra relay (TAVO)' @settings
        Assert-Equal 'Quendra relay (TAVO)' $created.Identity 'Identity of the new connector'
        $saved = @((Read-TestTenant).inboundConnectors)
        Assert-Equal 1 $saved.Count 'connectors in the file'
        Assert-Equal @('OnPremises', $true, $false, $true) @($saved[0].ConnectorType, $saved[0].RestrictDomainsToIPAddresses, $saved[0].RequireTls, $saved[0].Enabled) 'saved settings'
        Assert-Equal @('203.0.113.10') $saved[0].SenderIPAddresses 'saved IP list'
        Assert-Equal @('*') $saved[0].SenderDomains 'saved sender domains'

        $settings.SenderIPAddresses = @('203.0.113.10', '198.51.100.7')
        Set-InboundConnector -Identity 'quendra relay (tavo)' @settings
        $saved = @((Read-TestTenant).inboundConnectors)
        Assert-Equal @('203.0.113.10', '198.51.100.7') $saved[0].SenderIPAddresses 'IP list after the update'
        $read = Get-InboundConnector
        Assert-True ($read.SenderIPAddresses -is [string[]]) 'SenderIPAddresses is a text list'
        Assert-Equal @('Quendra relay (TAVO)', 2) @($read.Name, $read.SenderIPAddresses.Count) 'connector read back'

        Assert-Throws { New-InboundConnector -Name 'Quendra relay (TAVO)' @settings } '*already exists*' 'a second connector of the same name' | Out-Null
        Assert-Throws { Set-InboundConnector -Identity 'Quendra relay (TAVO)' -SenderIPAddresses 'not-an-ip' } "*'not-an-ip' isn't a valid IP*" 'an invalid address' | Out-Null
        Assert-Throws { Set-InboundConnector -Identity 'Quendra relay (TAVO)' -SenderIPAddresses '10.0.0.0/8' } '*valid IP*' 'a range wider than /24' | Out-Null
        Assert-Throws { Set-InboundConnector -Identity 'Quendra relay (TAVO)' -SenderIPAddresses @() } '*SenderIPAddresses must be specified*' 'no address with RestrictDomainsToIPAddresses' | Out-Null
        Assert-Equal @('203.0.113.10', '198.51.100.7') @((Read-TestTenant).inboundConnectors)[0].SenderIPAddresses 'refused changes leave the file as it was'
        Assert-Throws { Set-InboundConnector -Identity 'Nope' -Enabled $false } "*object 'Nope' couldn't be found*" 'an unknown connector' | Out-Null
    }

    Test-Case 'New-MailUser creates an HVE account and Set-MailUser changes its password' {
        New-TestTenant | Out-Null
        Connect-TestExchange
        $address = 'scanner@larkfielddental.com'
        $new = New-MailUser -HVEAccount -Name $address -PrimarySmtpAddress $address -Password $TestPassword
        Assert-Equal @($address, 'MailUser') @($new.PrimarySmtpAddress, $new.RecipientTypeDetails) 'the new account'
        $saved = @((Read-TestTenant).mailUsers)
        Assert-Equal @($address, $true, 'Qw3rtyUiopAsdfGhjk2L') @($saved[0].PrimarySmtpAddress, $saved[0].HVEAccount, $saved[0].Password) 'account in the file'
        $hve = @(Get-MailUser -HVEAccount -ResultSize Unlimited)
        Assert-Equal @($address, $address) @($hve[0].PrimarySmtpAddress, $hve[0].Identity) 'Get-MailUser -HVEAccount'
        Assert-Equal 'MailUser' (Get-Recipient -Identity $address).RecipientTypeDetails 'the account as a recipient'
        Assert-Equal $address (Get-User -Identity $address).UserPrincipalName 'the account as a user'

        Set-MailUser -Identity $hve[0].Identity -Password (ConvertTo-SecureString 'Zx8cvbnmQwertyuiop9A' -AsPlainText -Force)
        Assert-Equal 'Zx8cvbnmQwertyuiop9A' @((Read-TestTenant).mailUsers)[0].Password 'password after Set-MailUser'
        Assert-Throws { Set-MailUser -Identity $address -Password (ConvertTo-SecureString 'short' -AsPlainText -Force) } '*password complexity*' 'a weak password' | Out-Null
        Assert-Throws { Set-MailUser -Identity 'ghost@larkfielddental.com' -Password $TestPassword } "*object 'ghost@larkfielddental.com' couldn't be found*" 'an unknown mail user' | Out-Null

        $refusals = @(
            @{ Address = 'frontdesk@larkfielddental.com'; Like = '*already being used*Reception*' }
            @{ Address = 'allstaff@larkfielddental.com'; Like = '*already being used*' }
            @{ Address = 'scanner@elsewhere.example'; Like = "*'elsewhere.example'*isn't an accepted domain*" }
            @{ Address = 'not an address'; Like = "*isn't a valid SMTP address*" }
        )
        foreach ($r in $refusals) {
            Assert-Throws { New-MailUser -HVEAccount -Name "hve-$($r.Address)" -PrimarySmtpAddress $r.Address -Password $TestPassword } $r.Like "New-MailUser for $($r.Address)" | Out-Null
        }
        Assert-Throws { New-MailUser -HVEAccount -Name $address -PrimarySmtpAddress 'scanner2@larkfielddental.com' -Password $TestPassword } '*name*already being used*' 'a repeated name' | Out-Null
        Assert-Equal 1 @((Read-TestTenant).mailUsers).Count 'refused accounts are not created'
    }

    Test-Case 'Get-Recipient and Get-User find objects by any address and fail for unknown ones' {
        New-TestTenant | Out-Null
        Connect-TestExchange
        $found = @(
            @{ Identity = 'frontdesk@larkfielddental.com'; Name = 'Reception'; Type = 'SharedMailbox' }
            @{ Identity = 'JO.BELL@larkfielddental.com'; Name = 'Jo Bell'; Type = 'UserMailbox' }
            @{ Identity = 'allstaff@larkfielddental.com'; Name = 'All Staff'; Type = 'GroupMailbox' }
            @{ Identity = 'xray@larkfielddental.com'; Name = 'Panoramic X-ray'; Type = 'EquipmentMailbox' }
        )
        foreach ($f in $found) {
            $r = Get-Recipient -Identity $f.Identity
            Assert-Equal @($f.Name, $f.Type) @($r.DisplayName, $r.RecipientTypeDetails) "recipient $($f.Identity)"
        }
        $missing = "The operation couldn't be performed because object 'nobody@larkfielddental.com' couldn't be found*"
        Assert-Throws { Get-Recipient -Identity 'nobody@larkfielddental.com' } $missing 'an unknown recipient' | Out-Null
        Assert-Throws { Get-Recipient -Identity 'nobody@larkfielddental.com' -ErrorAction Stop } $missing 'an unknown recipient with -ErrorAction Stop' | Out-Null
        $quiet = Get-Recipient -Identity 'nobody@larkfielddental.com' -ErrorAction SilentlyContinue
        Assert-True ($null -eq $quiet) 'nothing with -ErrorAction SilentlyContinue'
        Assert-Throws { Get-User -Identity 'nobody@larkfielddental.com' } $missing 'an unknown user' | Out-Null
        $admin = Get-User -Identity 'admin@larkfielddental.onmicrosoft.com'
        Assert-Equal @('User', 'admin@larkfielddental.onmicrosoft.com') @($admin.RecipientTypeDetails, $admin.UserPrincipalName) 'a user without a mailbox'
    }

    Test-Case 'authentication policies, Set-User and the HVE billing policy' {
        New-TestTenant | Out-Null
        Connect-TestExchange
        $address = 'scanner@larkfielddental.com'
        New-MailUser -HVEAccount -Name $address -PrimarySmtpAddress $address -Password $TestPassword | Out-Null
        Assert-True ($null -eq (Get-User -Identity $address).AuthenticationPolicy) 'no policy on a new account'
        Assert-Equal $false (Get-AuthenticationPolicy -Identity 'Block Basic Auth').AllowBasicAuthSmtp 'the blocking policy'
        Assert-Throws { Get-AuthenticationPolicy -Identity 'Quendra HVE (TAVO)' } "*object 'Quendra HVE (TAVO)' couldn't be found*" 'a missing policy' | Out-Null
        $own = New-AuthenticationPolicy -Name 'Quendra HVE (TAVO)' -AllowBasicAuthSmtp
        Assert-Equal @($true, $false) @($own.AllowBasicAuthSmtp, $own.AllowBasicAuthImap) 'the new policy allows SMTP only'
        Assert-Throws { New-AuthenticationPolicy -Name 'quendra hve (tavo)' -AllowBasicAuthSmtp } '*already exists*' 'a repeated policy name' | Out-Null
        Assert-Equal 2 @(Get-AuthenticationPolicy).Count 'policies'
        Set-User -Identity $address -AuthenticationPolicy 'Quendra HVE (TAVO)'
        Assert-Equal 'Quendra HVE (TAVO)' (Get-User -Identity $address).AuthenticationPolicy 'policy of the account'
        Assert-Equal @() @(@((Read-TestTenant).mailboxes) | Where-Object { $_.PSObject.Properties.Name -contains 'AuthenticationPolicy' }) 'no other account got the policy'
        Assert-Throws { Set-User -Identity $address -AuthenticationPolicy 'No Such Policy' } "Couldn't find object ""No Such Policy""*" 'an unknown policy' | Out-Null

        $billing = @(Get-BillingPolicy -ResourceType HVE)
        Assert-Equal @('605f3092-16f0-4f33-b71e-9e679649ac81', 'Larkfield pay-as-you-go') @($billing[0].PolicyId, $billing[0].DisplayName) 'the HVE billing policy'
        Set-HVEAccountBillingPolicy -Identity $address -BillingPolicyId $billing[0].PolicyId
        Assert-Equal $billing[0].PolicyId @((Read-TestTenant).mailUsers)[0].BillingPolicyId 'link in the file'
        Assert-Throws { Set-HVEAccountBillingPolicy -Identity $address -BillingPolicyId 'nope' } "*billing policy 'nope'*" 'an unknown billing policy' | Out-Null
        Assert-Throws { Set-HVEAccountBillingPolicy -Identity 'reception@larkfielddental.com' -BillingPolicyId $billing[0].PolicyId } '*High Volume Email account*' 'a mailbox is no HVE account' | Out-Null
    }

    Test-Case 'users of a policy by its DN, token renewal, name limits and billing statuses' {
        New-TestTenant {
            param($t) $t.billingPolicies += [pscustomobject]@{ PolicyId = 'bp-dead'; DisplayName = 'Lapsed'; BillingPolicyStatus = 'SubscriptionIsNotActive' }
        } | Out-Null
        Connect-TestExchange
        $address = 'scanner@larkfielddental.com'
        New-MailUser -HVEAccount -Name $address -PrimarySmtpAddress $address -Password $TestPassword | Out-Null
        $own = New-AuthenticationPolicy -Name "O'Brien, SMTP" -AllowBasicAuthSmtp
        Assert-True ($own.DistinguishedName -like 'CN=O''Brien\, SMTP,CN=Auth Policies,*') 'the DN escapes its comma'
        Set-User -Identity $address -AuthenticationPolicy "O'Brien, SMTP" -STSRefreshTokensValidFrom ([DateTime]::UtcNow)
        $quoted = $own.DistinguishedName -replace "'", "''"
        Assert-Equal @($address) @(Get-User -ResultSize Unlimited -Filter "AuthenticationPolicy -eq '$quoted'" | ForEach-Object { $_.UserPrincipalName }) 'the users of the policy by DN'
        Assert-Equal 0 @(Get-User -Filter "AuthenticationPolicy -eq 'Block Basic Auth'").Count 'a friendly name matches nobody'
        Assert-Throws { Get-User -Filter "DisplayName -like 'x*'" } '*understands only*' 'another filter' | Out-Null
        Assert-True ([string]@((Read-TestTenant).mailUsers)[0].STSRefreshTokensValidFrom -ne '') 'the renewal is recorded'
        Assert-Throws { New-MailUser -HVEAccount -Name ('n' * 65) -PrimarySmtpAddress 'long@larkfielddental.com' -Password $TestPassword } '*maximum length is 64*' 'a name over 64' | Out-Null

        Assert-Equal 'NoProperBillingPolicyStored' (Get-HVEAccountBillingPolicy -Identity $address).BillingPolicyStatus 'no link'
        Set-HVEAccountBillingPolicy -Identity $address -BillingPolicyId '605f3092-16f0-4f33-b71e-9e679649ac81'
        Assert-Equal 'BillingPolicyValid' (Get-HVEAccountBillingPolicy -Identity $address).BillingPolicyStatus 'a working link'
        Set-HVEAccountBillingPolicy -Identity $address -BillingPolicyId 'bp-dead'
        Assert-Equal 'SubscriptionIsNotActive' (Get-HVEAccountBillingPolicy -Identity $address).BillingPolicyStatus 'the policy''s own status'
    }

    Test-Case 'a closed sign-in window carries MSAL''s error code, a time-out none' {
        New-TestTenant { param($t) $t.signIn.exchange.outcomes = @('abandon', 'timeout') } | Out-Null
        $codes = foreach ($i in 1..2) {
            try { Connect-TestExchange; 'signed in' }
            catch {
                $code = $_.Exception.PSObject.Properties['ErrorCode']
                "$($_.Exception.Message) [$(if ($null -ne $code) { $code.Value })]"
            }
        }
        Assert-Equal @('User canceled authentication. [authentication_canceled]', 'A task was canceled. []') @($codes) 'the two failures'
    }

    Test-Case 'the Graph option lives in the tenant file, in the shape the module version gives' {
        New-TestTenant | Out-Null
        Assert-Equal $false (Get-MgGraphOption).DisableLoginByWAM 'default'
        Set-MgGraphOption -DisableLoginByWAM $true
        Assert-Equal $true (Read-TestTenant).graphOptions.DisableLoginByWAM 'kept in the file'
        Reset-SimModules
        Assert-Equal $true (Get-MgGraphOption).DisableLoginByWAM 'read by a later session'
        New-TestTenant { param($t) Set-Prop $t.modules.graph 'optionShape' 'enable' } | Out-Null
        Assert-Equal $true (Get-MgGraphOption).EnableWAMForMSGraph 'the older shape'
    }

    Test-Case 'removals, the billing link read and unlinked, and the list syntax of connectors' {
        New-TestTenant | Out-Null
        Connect-TestExchange
        $address = 'scanner@larkfielddental.com'
        New-MailUser -HVEAccount -Name $address -PrimarySmtpAddress $address -Password $TestPassword | Out-Null
        New-AuthenticationPolicy -Name 'Own' -AllowBasicAuthSmtp | Out-Null
        Set-User -Identity $address -AuthenticationPolicy 'Own'
        Set-HVEAccountBillingPolicy -Identity $address -BillingPolicyId '605f3092-16f0-4f33-b71e-9e679649ac81'
        Assert-Equal '605f3092-16f0-4f33-b71e-9e679649ac81' (Get-HVEAccountBillingPolicy -Identity $address).BillingPolicyId 'the link read'
        Set-HVEAccountBillingPolicy -Identity $address -BillingPolicyId ''
        Assert-Equal '' (Get-HVEAccountBillingPolicy -Identity $address).BillingPolicyId 'an empty id unlinks'
        Assert-Throws { Remove-AuthenticationPolicy -Identity 'Own' -Confirm:$false } "*is assigned to*" 'a policy in use' | Out-Null
        Remove-MailUser -Identity $address -Confirm:$false
        Assert-Equal 0 @(Get-MailUser -HVEAccount).Count 'the account is gone'
        Remove-AuthenticationPolicy -Identity 'Own' -Confirm:$false
        Assert-Throws { Get-AuthenticationPolicy -Identity 'Own' } "*couldn't be found*" 'the policy is gone' | Out-Null

        New-InboundConnector -Name 'Relay' -ConnectorType OnPremises -SenderDomains '*' -SenderIPAddresses '198.51.100.7', '203.0.113.10' -RestrictDomainsToIPAddresses $true | Out-Null
        Set-InboundConnector -Identity 'Relay' -SenderIPAddresses @{ Remove = '198.51.100.7'; Add = '192.0.2.1' }
        Assert-Equal @('203.0.113.10', '192.0.2.1') @((Get-InboundConnector -Identity 'Relay').SenderIPAddresses) 'removed and added in place'
        Assert-Throws { Set-InboundConnector -Identity 'Relay' -SenderIPAddresses @{ Remove = '203.0.113.10', '192.0.2.1' } } '*SenderIPAddresses must be specified*' 'an empty list of a restricted connector' | Out-Null
        Remove-InboundConnector -Identity 'Relay' -Confirm:$false
        Assert-Equal 0 @(Get-InboundConnector).Count 'the connector is gone'
    }

    Test-Case 'injected faults fail the named cmdlet, for the given number of calls' {
        New-TestTenant {
            param($t) $t.faults = @(
                @{ cmdlet = 'Set-HVEAccountBillingPolicy'; message = 'Billing is unavailable.'; times = 1 }
                @{ cmdlet = 'Get-ConnectionInformation'; message = 'Not now.' }
            )
        } | Out-Null
        Connect-TestExchange
        Assert-Throws { Get-ConnectionInformation } 'Not now.' 'a permanent fault' | Out-Null
        New-MailUser -HVEAccount -Name 'scan' -PrimarySmtpAddress 'scan@larkfielddental.com' -Password $TestPassword | Out-Null
        Assert-Throws { Set-HVEAccountBillingPolicy -Identity 'scan@larkfielddental.com' -BillingPolicyId '605f3092-16f0-4f33-b71e-9e679649ac81' } 'Billing is unavailable.' 'a fault for one call' | Out-Null
        Set-HVEAccountBillingPolicy -Identity 'scan@larkfielddental.com' -BillingPolicyId '605f3092-16f0-4f33-b71e-9e679649ac81'
        Assert-Equal 0 ((Read-TestTenant).faults | Where-Object { $_.cmdlet -eq 'Set-HVEAccountBillingPolicy' }).times 'fault used up'
    }

    Test-Case 'Get-ConnectionInformation takes overrides from the file' {
        New-TestTenant { param($t) Set-Prop $t 'connection' @{ UserPrincipalName = '' } } | Out-Null
        Connect-TestExchange
        Assert-Equal '' (Get-ConnectionInformation).UserPrincipalName 'an empty account from the file'
    }

    # ------------------------------------------------------------ Microsoft Graph

    Test-Case 'Connect-MgGraph behaviours, scopes and sign-out' {
        $cases = @(
            @{ Outcomes = @('succeed'); Error = $null }
            @{ Outcomes = @('abandon'); Error = '*User canceled authentication.' }
            @{ Outcomes = @('fail'); Error = '*AADSTS50126*' }
        )
        foreach ($c in $cases) {
            New-TestTenant { param($t) $t.signIn.graph.outcomes = $c.Outcomes } | Out-Null
            Assert-Throws { Invoke-MgGraphRequest -Method GET -Uri "$Base/policies/identitySecurityDefaultsEnforcementPolicy" -OutputType HashTable } 'Authentication needed. Please call Connect-MgGraph.' 'a request before sign-in' | Out-Null
            Set-MgGraphOption -DisableLoginByWAM $true
            if ($c.Error) {
                Assert-Throws { Connect-TestGraph } $c.Error "Graph sign-in $($c.Outcomes)" | Out-Null
                Assert-True ($null -eq (Get-MgContext)) 'no context after a failed sign-in'
            }
            else {
                Connect-TestGraph
                $ctx = Get-MgContext
                Assert-Equal 'tom.ellery@larkfielddental.com' $ctx.Account 'Graph account'
                Assert-Equal @() @($GraphScopes | Where-Object { $ctx.Scopes -notcontains $_ }) 'granted scopes'
                Disconnect-MgGraph | Out-Null
                Assert-Throws { Disconnect-MgGraph } 'No application to sign out from.' 'a second sign-out' | Out-Null
            }
            $logged = @(Get-LoggedCalls 'Connect-MgGraph')
            Assert-Equal @($c.Outcomes[0], $true) @($logged[0].outcome, $logged[0].disableLoginByWAM) 'logged Graph sign-in'
        }
        New-TestTenant | Out-Null
        $welcome = (Connect-MgGraph -Scopes $GraphScopes 6>&1 | Out-String)
        Assert-True ($welcome -match 'Welcome') 'a welcome without -NoWelcome'
        Assert-Equal 0 @(Connect-MgGraph -Scopes $GraphScopes -NoWelcome 6>&1).Count 'nothing with -NoWelcome'
    }

    Test-Case 'Graph user lookup, transitive group membership and HVE accounts' {
        New-TestTenant | Out-Null
        Connect-TestGraph
        $u = Invoke-MgGraphRequest -Method GET -Uri ("$Base/users/" + [uri]::EscapeDataString('BreakGlass@larkfielddental.onmicrosoft.com') + '?$select=id,userPrincipalName') -OutputType HashTable
        Assert-True ($u -is [hashtable]) 'a hashtable answer'
        Assert-Equal @('@odata.context', 'id', 'userPrincipalName') @($u.Keys | Sort-Object) 'selected members only'
        Assert-Equal @($BreakGlassId, 'breakglass@larkfielddental.onmicrosoft.com') @($u['id'], $u['userPrincipalName']) 'user found by UPN in any case'
        Assert-True ($null -eq $u['ID']) 'member names are case-sensitive, as in Graph'

        $post = { param($id, $body) Invoke-MgGraphRequest -Method POST -Uri "$Base/users/$id/getMemberGroups" -Body $body -ContentType 'application/json' -OutputType HashTable }
        Assert-Equal @('bd15951b-5e98-40b5-8076-040c4702b4dc', 'be615416-9e59-4e99-8a3e-82b6a5dbce56') @((& $post $BreakGlassId '{"securityEnabledOnly":false}')['value']) 'groups through nesting'
        $tom = '7ed00fa1-7c99-4a7e-a89c-1fa35a896983'
        Assert-Equal @('e1f3af80-870d-4be4-8eb2-6a4dce2f7b79') @((& $post $tom '{"securityEnabledOnly":false}')['value']) 'Microsoft 365 group membership'
        Assert-Equal @() @((& $post $tom '{"securityEnabledOnly":true}')['value']) 'security groups only'
        Assert-Throws { & $post $tom '{}' } '*400 Bad Request*securityEnabledOnly*' 'getMemberGroups without its parameter' | Out-Null

        Connect-TestExchange
        New-MailUser -HVEAccount -Name 'scanner-hve@larkfielddental.com' -PrimarySmtpAddress 'scanner-hve@larkfielddental.com' -Password $TestPassword | Out-Null
        $hve = Invoke-MgGraphRequest -Method GET -Uri "$Base/users/scanner-hve%40larkfielddental.com?`$select=id,userPrincipalName" -OutputType HashTable
        Assert-Equal @((Read-TestTenant).mailUsers)[0].ExternalDirectoryObjectId $hve['id'] 'the new HVE account seen through Graph'
    }

    Test-Case 'Conditional Access policies are paged by @odata.nextLink' {
        New-TestTenant {
            param($t)
            $t.graph.pageSize = 2
            $template = $t.graph.conditionalAccessPolicies[0]
            $t.graph.conditionalAccessPolicies = @(1..5 | ForEach-Object {
                    $p = $template | ConvertTo-Json -Depth 20 | ConvertFrom-Json
                    $p.id = "00000000-0000-0000-0000-00000000000$_"
                    $p.displayName = "Policy $_"
                    $p
                })
        } | Out-Null
        Connect-TestGraph
        $uri = "$Base/identity/conditionalAccess/policies"
        $pages = @()
        while ($uri) {
            $page = Invoke-MgGraphRequest -Method GET -Uri $uri -OutputType HashTable
            $pages += , @($page['value'] | ForEach-Object { $_['displayName'] })
            $uri = [string]$page['@odata.nextLink']
            Assert-True ($pages.Count -le 5) 'paging ends'
        }
        Assert-Equal 3 $pages.Count 'pages of 2'
        Assert-Equal @('Policy 1', 'Policy 2', 'Policy 3', 'Policy 4', 'Policy 5') @($pages | ForEach-Object { $_ }) 'policies in order'
        $one = Invoke-MgGraphRequest -Method GET -Uri "$Base/identity/conditionalAccess/policies/00000000-0000-0000-0000-000000000003" -OutputType HashTable
        Assert-Equal @('Policy 3', 'All') @($one['displayName'], $one['conditions']['users']['includeUsers'][0]) 'one policy with its conditions'
        Assert-True ($one['conditions']['users']['excludeUsers'] -is [array]) 'lists are arrays'
        $second = Invoke-MgGraphRequest -Method GET -Uri (Invoke-MgGraphRequest -Method GET -Uri "$Base/users?`$select=id,mail" -OutputType HashTable)['@odata.nextLink'] -OutputType HashTable
        Assert-Equal @('id', 'mail') @($second['value'][0].Keys | Sort-Object) 'the next page keeps $select'
    }

    Test-Case 'PATCH of Security Defaults and of a policy is written back' {
        New-TestTenant { param($t) $t.graph.securityDefaults.isEnabled = $true } | Out-Null
        Connect-TestGraph
        $sdUri = "$Base/policies/identitySecurityDefaultsEnforcementPolicy"
        Assert-Equal $true (Invoke-MgGraphRequest -Method GET -Uri $sdUri -OutputType HashTable)['isEnabled'] 'Security Defaults on at first'
        $answer = Invoke-MgGraphRequest -Method PATCH -Uri $sdUri -Body '{"isEnabled":false}' -ContentType 'application/json' -OutputType HashTable
        Assert-True ($null -eq $answer) 'PATCH answers 204 without content'
        Assert-Equal $false (Read-TestTenant).graph.securityDefaults.isEnabled 'Security Defaults off in the file'
        Assert-Equal $false (Invoke-MgGraphRequest -Method GET -Uri $sdUri -OutputType HashTable)['isEnabled'] 'and when read again'
        Assert-Throws { Invoke-MgGraphRequest -Method PATCH -Uri $sdUri -Body '{"isEnabled":"no"}' -ContentType 'application/json' } '*400 Bad Request*' 'a non-Boolean isEnabled' | Out-Null

        $polUri = "$Base/identity/conditionalAccess/policies/$BlockLegacyId"
        $users = (Invoke-MgGraphRequest -Method GET -Uri $polUri -OutputType HashTable)['conditions']['users']
        $users['excludeUsers'] = @($users['excludeUsers']) + $BreakGlassId
        $body = @{ conditions = @{ users = $users } } | ConvertTo-Json -Depth 10 -Compress
        Invoke-MgGraphRequest -Method PATCH -Uri $polUri -Body $body -ContentType 'application/json' -OutputType HashTable | Out-Null
        $saved = @((Read-TestTenant).graph.conditionalAccessPolicies | Where-Object { $_.id -eq $BlockLegacyId })[0]
        Assert-Equal @($BreakGlassId) $saved.conditions.users.excludeUsers 'excluded user in the file'
        Assert-Equal @('be615416-9e59-4e99-8a3e-82b6a5dbce56') $saved.conditions.users.excludeGroups 'other members of the users block kept'
        Assert-Equal @('exchangeActiveSync', 'other') $saved.conditions.clientAppTypes 'other conditions kept'
        Assert-True ((Get-Content -Raw $env:TAVOLEN_SIM_TENANT).Contains('"2024-09-16T08:41:27.5531284Z"')) 'dates kept as written'

        $refused = @(
            @{ Body = '{"conditions":{"users":{"excludeUsers":["scanner@larkfielddental.com"]}}}'; Like = "*Invalid user id 'scanner@larkfielddental.com'*" }
            @{ Body = '{"conditions":{"users":{"excludeUsers":[]}}}'; Like = '*must include users*' }
            @{ Body = '{"conditions":'; Like = '*Unable to read JSON*' }
        )
        foreach ($r in $refused) {
            Assert-Throws { Invoke-MgGraphRequest -Method PATCH -Uri $polUri -Body $r.Body -ContentType 'application/json' } $r.Like "PATCH $($r.Body)" | Out-Null
        }
        $again = @((Read-TestTenant).graph.conditionalAccessPolicies | Where-Object { $_.id -eq $BlockLegacyId })[0]
        Assert-Equal @('All', $BreakGlassId) @($again.conditions.users.includeUsers + $again.conditions.users.excludeUsers) 'refused PATCHes change nothing'
    }

    Test-Case 'Graph errors carry their status' {
        New-TestTenant { param($t) $t.faults = @(@{ cmdlet = 'Invoke-MgGraphRequest'; method = 'POST'; path = 'getMemberGroups$'; status = 503; message = 'Try later.' }) } | Out-Null
        Connect-MgGraph -Scopes @('User.Read.All', 'GroupMember.Read.All') -NoWelcome
        $cases = @(
            @{ Method = 'GET'; Uri = "$Base/users/nobody%40larkfielddental.com?`$select=id,userPrincipalName"; Status = 404 }
            @{ Method = 'GET'; Uri = "$Base/users/$BreakGlassId`?`$select=id,shoeSize"; Status = 400 }
            @{ Method = 'GET'; Uri = "$Base/applications"; Status = 400 }
            @{ Method = 'DELETE'; Uri = "$Base/users/$BreakGlassId"; Status = 405 }
            @{ Method = 'GET'; Uri = "$Base/identity/conditionalAccess/policies"; Status = 403 }
            @{ Method = 'PATCH'; Uri = "$Base/policies/identitySecurityDefaultsEnforcementPolicy"; Status = 403 }
            @{ Method = 'POST'; Uri = "$Base/users/$BreakGlassId/getMemberGroups"; Status = 503 }
        )
        foreach ($c in $cases) {
            $message = Assert-Throws { Invoke-MgGraphRequest -Method $c.Method -Uri $c.Uri -Body '{"securityEnabledOnly":false}' -ContentType 'application/json' -OutputType HashTable } "$($c.Method) *" "$($c.Method) $($c.Uri)"
            Assert-True ($message -match "HTTP/1.1 $($c.Status) ") "status $($c.Status) for $($c.Method) $($c.Uri), got: $message"
        }
        Assert-Equal @(404, 400, 400, 405, 403, 403, 503) @(Get-LoggedCalls 'Invoke-MgGraphRequest' | ForEach-Object { $_.status }) 'logged statuses'
    }

    # ------------------------------------------------------------ DNS

    Test-Case 'Resolve-DnsName answers MX and TXT like the DNS client and fails for unknown names' {
        New-TestTenant {
            param($t)
            Set-Prop $t.dns 'split.example' @{ TXT = @(, @('v=spf1 include:a.example ', 'ip4:203.0.113.10 -all')); MX = @(@{ NameExchange = 'b.example'; Preference = 20 }, @{ NameExchange = 'a.example'; Preference = 10 }) }
            $t.faults = @(@{ cmdlet = 'Resolve-DnsName'; name = 'slow.example'; message = 'This operation returned because the timeout period expired' })
        } | Out-Null
        $mx = @(Resolve-DnsName -Name 'LarkfieldDental.com.' -Type MX -DnsOnly)
        Assert-Equal @('MX', 'larkfielddental-com.mail.protection.outlook.com', 0, 'Answer') @($mx[0].Type, $mx[0].NameExchange, $mx[0].Preference, $mx[0].Section) 'MX answer'
        Assert-Equal @(20, 10) @(Resolve-DnsName 'split.example' -Type MX | ForEach-Object { $_.Preference }) 'MX answers in stored order'
        $txt = @(Resolve-DnsName -Name 'larkfielddental.com' -Type TXT -DnsOnly)
        Assert-True ($txt[0].Strings -is [string[]]) 'Strings is a text array'
        Assert-Equal @('TXT', 'v=spf1 include:spf.protection.outlook.com -all') @(@($txt[0].Type) + $txt[0].Strings) 'SPF answer'
        Assert-Equal 2 $txt.Count 'two TXT records'
        $split = @(Resolve-DnsName 'split.example' -Type TXT)
        Assert-Equal @('v=spf1 include:a.example ', 'ip4:203.0.113.10 -all') $split[0].Strings 'a record of two character strings'
        $soa = @(Resolve-DnsName 'larkfield-dental.co.uk' -Type A -DnsOnly)
        Assert-Equal @('SOA', 'Authority') @($soa[0].Type, $soa[0].Section) 'no record of the type: the SOA only'

        Assert-Throws { Resolve-DnsName -Name 'nowhere.example' -Type MX -DnsOnly -ErrorAction Stop } 'nowhere.example : DNS name does not exist' 'an unknown name' | Out-Null
        Assert-Throws { Resolve-DnsName -Name 'nowhere.example' -Type TXT } 'nowhere.example : DNS name does not exist' 'an unknown name under Stop preference' | Out-Null
        Assert-True ($null -eq (Resolve-DnsName -Name 'nowhere.example' -Type MX -ErrorAction SilentlyContinue)) 'nothing with -ErrorAction SilentlyContinue'
        Assert-Throws { Resolve-DnsName -Name 'slow.example' -Type MX -ErrorAction Stop } '*timeout period expired' 'a failing lookup' | Out-Null
        Assert-Throws { Resolve-DnsName -Name 'larkfielddental.com' -Type BOGUS } '*Type*' 'an unknown record type' | Out-Null
    }

    # ------------------------------------------------------------ tenant file rules

    Test-Case 'the shipped sample is never modified and a missing tenant is reported' {
        $before = (Get-FileHash -LiteralPath $SamplePath).Hash
        $env:TAVOLEN_SIM_TENANT = $SamplePath
        Reset-SimModules
        Assert-Throws { Connect-TestExchange } '*shipped sample*Copy it*' 'a sign-in on the sample itself' | Out-Null
        Assert-Throws { Resolve-DnsName 'larkfielddental.com' -Type MX } '*shipped sample*' 'a lookup on the sample itself' | Out-Null
        Assert-Equal $before (Get-FileHash -LiteralPath $SamplePath).Hash 'sample unchanged'
        $env:TAVOLEN_SIM_TENANT = ''
        Assert-Throws { Connect-TestExchange } '*TAVOLEN_SIM_TENANT*' 'no tenant named' | Out-Null
        $env:TAVOLEN_SIM_TENANT = Join-Path $WorkDir 'missing.json'
        Assert-Throws { Connect-TestExchange } '*does not exist*' 'a missing tenant file' | Out-Null
        $broken = Join-Path $WorkDir 'broken.json'
        Set-Content -LiteralPath $broken -Value '{"organization": '
        $env:TAVOLEN_SIM_TENANT = $broken
        Assert-Throws { Connect-TestExchange } '*cannot be read*' 'a broken tenant file' | Out-Null
    }

    Test-Case 'the tenant file is replaced whole: a reader never sees half of it' {
        $path = New-TestTenant
        Connect-TestExchange
        # A reader that opened the file before a write goes on reading the old text, whole.
        $share = [System.IO.FileShare]::ReadWrite -bor [System.IO.FileShare]::Delete
        $open = New-Object System.IO.FileStream($path, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, $share)
        try {
            $before = [System.IO.File]::ReadAllText($path)
            Get-AcceptedDomain | Out-Null
            $after = [System.IO.File]::ReadAllText($path)
            Assert-True ($after -cne $before) 'the call was written to the file'
            $seen = (New-Object System.IO.StreamReader($open)).ReadToEnd()
            Assert-True ($seen -ceq $before) 'the open reader sees the text as it was before the write'
        }
        finally { $open.Dispose() }
        Assert-Equal 'Connect-ExchangeOnline Get-AcceptedDomain' ((@((Read-TestTenant).calls) | ForEach-Object { $_.cmdlet }) -join ' ') 'both calls logged'
        $left = @(Get-ChildItem -LiteralPath (Split-Path $path -Parent) -Force | Where-Object { $_.Name -like '*.tmp' })
        Assert-Equal 0 $left.Count 'no temporary file left behind'
    }

    # ------------------------------------------------------------ the gallery stand-in

    Test-Case 'the gallery stand-in installs a missing module for first use' {
        $tenant = New-TestTenant
        $install = Join-Path $WorkDir 'installed'
        $child = Join-Path $WorkDir 'first-use.ps1'
        # The host script's first-use path, in a fresh session that has no sim module on its path.
        Set-Content -LiteralPath $child -Value @'
$ErrorActionPreference = 'Stop'
$found = [bool](Get-Module -ListAvailable -Name ExchangeOnlineManagement)
"available before: $found"
if (-not $found) {
    if (-not (Get-PackageProvider -ListAvailable -Name NuGet -ErrorAction SilentlyContinue)) {
        Install-PackageProvider -Name NuGet -MinimumVersion 2.8.5.201 -Scope CurrentUser -Force | Out-Null
    }
    Install-Module -Name ExchangeOnlineManagement -Scope CurrentUser -Force -AllowClobber
}
Import-Module ExchangeOnlineManagement
"module base: $((Get-Module ExchangeOnlineManagement).ModuleBase)"
Connect-ExchangeOnline -ShowBanner:$false -DisableWAM
"organization: $((Get-OrganizationConfig).DisplayName)"
'@
        $env:TAVOLEN_SIM_INSTALL_DIR = $install
        $env:PSModulePath = @((Join-Path $SimRoot 'Gallery'), $install, $OriginalModulePath) -join $Sep
        try {
            $exe = Get-PowerShellPath
            $out = & $exe -NoProfile -NonInteractive -File $child 2>&1 | Out-String
        }
        finally { Set-SimModulePath (Join-Path $SimRoot 'Modules') }
        Assert-True ($out -match 'available before: False') "the module was missing at first: $out"
        Assert-True ($out -match 'organization: Larkfield Dental Care') "the installed module works: $out"
        Assert-True ($out -match [regex]::Escape("module base: $install")) "imported from the install folder: $out"
        foreach ($m in @('ExchangeOnlineManagement\3.7.1\ExchangeOnlineManagement.psd1', 'TavolenSim\1.0.0\TavolenSim.psm1')) {
            Assert-True (Test-Path -LiteralPath (Join-Path $install ($m -replace '\\', [IO.Path]::DirectorySeparatorChar))) "installed $m"
        }
        $saved = Get-Content -Raw -LiteralPath $tenant | ConvertFrom-Json
        Assert-Equal @('Get-PackageProvider', 'Install-PackageProvider', 'Install-Module', 'Connect-ExchangeOnline', 'Get-OrganizationConfig') @($saved.calls | ForEach-Object { $_.cmdlet }) 'calls in order'
        $im = $saved.calls[2]
        Assert-Equal @('ExchangeOnlineManagement') $im.parameters.Name 'Install-Module -Name'
        Assert-Equal @('CurrentUser', $true, $true) @($im.parameters.Scope, $im.parameters.Force, $im.parameters.AllowClobber) 'Install-Module parameters'
        Assert-Equal @('TavolenSim', 'ExchangeOnlineManagement') @($im.installed | ForEach-Object { $_.name }) 'the dependency first'
        Assert-Equal @('2.8.5.201', 'CurrentUser', $true) @($saved.calls[1].parameters.MinimumVersion, $saved.calls[1].parameters.Scope, $saved.calls[1].parameters.Force) 'Install-PackageProvider parameters'
        Assert-Equal $true $saved.gallery.nuGetProvider 'NuGet provider recorded'
    }

    Test-Case 'the gallery stand-in fails without NuGet, offline and for unknown modules' {
        $install = Join-Path $WorkDir 'installed-failures'
        $env:TAVOLEN_SIM_INSTALL_DIR = $install
        try {
            New-TestTenant | Out-Null
            Import-Gallery
            Assert-True ($null -eq (Get-PackageProvider -ListAvailable -Name NuGet -ErrorAction SilentlyContinue)) 'no NuGet provider at first'
            Assert-Throws { Install-Module -Name ExchangeOnlineManagement -Scope CurrentUser -Force -AllowClobber } 'NuGet provider is required*' 'Install-Module without NuGet' | Out-Null
            Install-PackageProvider -Name NuGet -MinimumVersion 2.8.5.201 -Scope CurrentUser -Force | Out-Null
            Assert-Equal 'NuGet' (Get-PackageProvider -ListAvailable -Name NuGet).Name 'NuGet after installing it'
            Assert-Throws { Install-Module -Name Contoso.Nothing -Scope CurrentUser -Force } "No match was found*'Contoso.Nothing'*" 'an unknown module' | Out-Null

            New-TestTenant { param($t) $t.gallery = @{ online = $false; nuGetProvider = $false } } | Out-Null
            Import-Gallery
            Assert-Throws { Install-PackageProvider -Name NuGet -MinimumVersion 2.8.5.201 -Scope CurrentUser -Force } 'No match was found*NuGet*' 'NuGet offline' | Out-Null
            New-TestTenant { param($t) $t.gallery = @{ online = $false; nuGetProvider = $true } } | Out-Null
            Import-Gallery
            Assert-Throws { Install-Module -Name Microsoft.Graph.Authentication -Scope CurrentUser -Force -AllowClobber -WarningAction SilentlyContinue } "No match was found*'Microsoft.Graph.Authentication'*" 'a module offline' | Out-Null
            Assert-True (-not (Test-Path -LiteralPath $install)) 'nothing installed'
        }
        finally {
            Get-Module PowerShellGet, PackageManagement | Where-Object { $_.ModuleBase.StartsWith($SimRoot) } | Remove-Module -Force
        }
    }
}
finally {
    Get-Module | Where-Object { $_.Name -eq 'TavolenSim' -or $_.ModuleBase.StartsWith($SimRoot) -or $_.ModuleBase.StartsWith($WorkDir) } |
        Remove-Module -Force -ErrorAction SilentlyContinue
    $env:PSModulePath = $OriginalModulePath
    $env:TAVOLEN_SIM_TENANT = $OriginalTenant
    $env:TAVOLEN_SIM_INSTALL_DIR = $OriginalInstallDir
    Remove-Item -LiteralPath $WorkDir -Recurse -Force -ErrorAction SilentlyContinue
}

Write-Host "$script:Passed passed, $script:Failed failed"
if ($script:Failed -gt 0) { exit 1 }
exit 0
