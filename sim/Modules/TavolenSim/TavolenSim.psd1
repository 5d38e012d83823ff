@{
    RootModule           = 'TavolenSim.psm1'
    ModuleVersion        = '1.0.0'
    GUID                 = '6b0f3c52-1d7e-4a8b-9c4e-2f6a0d9e7b11'
    Author               = 'Tavolen'
    CompanyName          = 'Tavolen'
    Description          = 'Shared plumbing of the simulated Microsoft 365 tenant: the tenant file, its JSON, the call log and fault injection.'
    PowerShellVersion    = '5.1'
    CompatiblePSEditions = @('Desktop', 'Core')
    FunctionsToExport    = @(
        'ConvertFrom-SimJson', 'ConvertTo-SimJson', 'Get-SimTenantPath', 'Read-SimTenant', 'Save-SimTenant',
        'Get-SimList', 'Get-SimSection', 'Get-SimValue', 'Get-SimArray', 'Test-SimFeature', 'New-SimSwitchParameters',
        'Invoke-SimCall', 'Get-SimSignInPlan', 'New-SimSignInError', 'Get-SimCallCount', 'New-SimErrorRecord',
        'Get-SimStableGuid', 'Get-SimObjectId', 'Get-SimLocalPart', 'Get-SimSmtpAddresses',
        'Get-SimDirectoryEntries', 'Use-SimCompiledDirectory', 'Find-SimDirectoryEntry', 'Test-SimEntryIdentity', 'Copy-SimValue',
        'ConvertFrom-SimSecureString'
    )
    CmdletsToExport      = @()
    VariablesToExport    = @()
    AliasesToExport      = @()
}
