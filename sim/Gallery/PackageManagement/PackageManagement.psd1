@{
    RootModule           = 'PackageManagement.psm1'
    ModuleVersion        = '1.4.8.1'
    GUID                 = 'd2a5c7e0-93b4-4f1a-8e6d-1b7c9f04a352'
    Author               = 'Tavolen'
    CompanyName          = 'Tavolen'
    Description          = 'Simulated package providers for tests of Tavolen''s first-use install path. Records what it is asked in the tenant file; it never reaches a package source.'
    PowerShellVersion    = '5.1'
    CompatiblePSEditions = @('Desktop', 'Core')
    FunctionsToExport    = @('Get-PackageProvider', 'Install-PackageProvider')
    CmdletsToExport      = @()
    VariablesToExport    = @()
    AliasesToExport      = @()
}
