# Simulated Resolve-DnsName. Answers from the tenant file's "dns" section with objects shaped
# like the Windows DnsClient records, and fails the way it does for a name that does not exist.

Set-StrictMode -Version 2.0

function New-DnsRecord {
    param([string] $Name, [string] $Type, [System.Collections.IDictionary] $Data, [string] $Section = 'Answer', [int] $Ttl = 3600)
    $props = [ordered]@{ Name = $Name; Type = $Type; TTL = $Ttl; Section = $Section }
    foreach ($k in $Data.Keys) { $props[$k] = $Data[$k] }
    $obj = [pscustomobject]$props
    $obj.PSObject.TypeNames.Insert(0, "Microsoft.DnsClient.Commands.DnsRecord_$Type")
    $obj
}

function ConvertTo-DnsRecords {
    # File forms: MX {NameExchange, Preference}; TXT "text" or ["part", "part"];
    # A/AAAA "address"; CNAME/NS/PTR "host"; anything else a dictionary of properties.
    param([string] $Name, [string] $Type, $Records)
    foreach ($r in @($Records)) {
        if ($null -eq $r) { continue }
        $ttl = 3600
        if ($r -is [System.Collections.IDictionary] -and $r.Contains('TTL')) { $ttl = [int]$r['TTL'] }
        switch ($Type) {
            'MX' {
                New-DnsRecord $Name 'MX' ([ordered]@{ NameExchange = [string]$r['NameExchange']; Preference = [int](Get-SimValue $r 'Preference' 0) }) -Ttl $ttl
            }
            'TXT' {
                $parts = [string[]]@(if ($r -is [System.Collections.IDictionary]) { $r['Strings'] } else { $r })
                New-DnsRecord $Name 'TXT' ([ordered]@{ Strings = $parts }) -Ttl $ttl
            }
            { $_ -eq 'A' -or $_ -eq 'AAAA' } { New-DnsRecord $Name $Type ([ordered]@{ IPAddress = [string]$r }) -Ttl $ttl }
            { $_ -eq 'CNAME' -or $_ -eq 'NS' -or $_ -eq 'PTR' } { New-DnsRecord $Name $Type ([ordered]@{ NameHost = [string]$r }) -Ttl $ttl }
            default {
                $data = [ordered]@{}
                if ($r -is [System.Collections.IDictionary]) { foreach ($k in $r.Keys) { $data[$k] = $r[$k] } } else { $data['Data'] = $r }
                New-DnsRecord $Name $Type $data -Ttl $ttl
            }
        }
    }
}

function Resolve-DnsName {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0, ValueFromPipeline = $true)][string] $Name,
        [Parameter(Position = 1)]
        [ValidateSet('A', 'AAAA', 'A_AAAA', 'CNAME', 'MX', 'NS', 'PTR', 'SOA', 'SRV', 'TXT', 'ANY')]
        [string] $Type = 'A_AAAA',
        [string[]] $Server,
        [switch] $DnsOnly,
        [switch] $NoHostsFile,
        [switch] $NoRecursion,
        [switch] $QuickTimeout,
        [switch] $CacheOnly
    )
    process {
        $bound = $PSBoundParameters
        $cmdlet = $PSCmdlet
        $lookup = $Name.TrimEnd('.')
        try {
            Invoke-SimCall -Cmdlet 'Resolve-DnsName' -Parameters $bound -FaultMatch @{ name = $lookup } -OnFault {
                param($fault)
                throw "$lookup : $([string](Get-SimValue $fault 'message' 'This operation returned because the timeout period expired'))"
            } -Body {
                param($tenant, $entry)
                $zone = $null
                $dns = Get-SimValue $tenant 'dns' ([ordered]@{})
                foreach ($k in $dns.Keys) { if ([string]::Equals($k.TrimEnd('.'), $lookup, [StringComparison]::OrdinalIgnoreCase)) { $zone = $dns[$k] } }
                if ($zone -isnot [System.Collections.IDictionary]) {
                    $msg = "$lookup : DNS name does not exist"
                    $entry['error'] = $msg
                    $cmdlet.WriteError((New-SimErrorRecord $msg 'DNS_ERROR_RCODE_NAME_ERROR,Microsoft.DnsClient.Commands.ResolveDnsName' 'ResourceUnavailable' $lookup))
                    return
                }
                $types = @($Type)
                if ($Type -eq 'A_AAAA') { $types = @('A', 'AAAA') }
                if ($Type -eq 'ANY') { $types = @($zone.Keys) }
                $answers = @(foreach ($t in $types) {
                        foreach ($k in $zone.Keys) { if ($k -eq $t) { ConvertTo-DnsRecords $lookup $t $zone[$k] } }
                    })
                if ($answers.Count -gt 0) { return $answers }
                # A name that exists but has no record of the type answers with the zone's SOA.
                $soa = Get-SimValue $zone 'SOA' ([ordered]@{})
                New-DnsRecord $lookup 'SOA' ([ordered]@{
                        PrimaryServer         = [string](Get-SimValue $soa 'PrimaryServer' "ns1.$lookup")
                        NameAdministrator     = [string](Get-SimValue $soa 'NameAdministrator' "hostmaster.$lookup")
                        SerialNumber          = [long](Get-SimValue $soa 'SerialNumber' 2024010101)
                        TimeToZoneRefresh     = 3600
                        TimeToZoneFailureRetry = 600
                        TimeToExpiration      = 604800
                        DefaultTTL            = 300
                    }) -Section 'Authority' -Ttl 300
            }
        }
        catch {
            # A failed lookup (time-out, refused) is a non-terminating error, like a missing name.
            if (-not $_.Exception.Message.StartsWith("$lookup : ")) { throw }
            $cmdlet.WriteError((New-SimErrorRecord $_.Exception.Message 'ERROR_TIMEOUT,Microsoft.DnsClient.Commands.ResolveDnsName' 'OperationTimeout' $lookup))
        }
    }
}

Export-ModuleMember -Function 'Resolve-DnsName'
