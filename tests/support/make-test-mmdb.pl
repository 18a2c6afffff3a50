#!/usr/bin/perl
# Writes the small MaxMind-format databases the geo tests read, into the folder named first.
# Only loopback, private and documentation networks, so none of it says anything true.
use strict;
use warnings;

use MaxMind::DB::Writer::Tree;

my $dir = shift or die "usage: $0 OUTPUT-FOLDER\n";

my %types = (
    country                        => 'map',
    registered_country             => 'map',
    city                           => 'map',
    names                          => 'map',
    en                             => 'utf8_string',
    iso_code                       => 'utf8_string',
    autonomous_system_number       => 'uint32',
    autonomous_system_organization => 'utf8_string',
    is_anonymous                   => 'boolean',
);

# The fields in types other than those the readers expect.
my %odd_types = (
    %types,
    iso_code                       => 'uint32',
    autonomous_system_number       => 'utf8_string',
    autonomous_system_organization => 'uint32',
);

sub write_db {
    my ( $file, $type, $ip_version, $networks, $key_types ) = @_;
    my $tree = MaxMind::DB::Writer::Tree->new(
        ip_version  => $ip_version,
        record_size => $ip_version == 6 ? 28 : 24,
        database_type => $type,
        languages     => ['en'],
        description   => { en => "Quarrix test data: $type" },
        # The networks below are all reserved ones.
        remove_reserved_networks => 0,
        alias_ipv6_to_ipv4       => $ip_version == 6 ? 1 : 0,
        map_key_type_callback    => sub { ( $key_types // \%types )->{ $_[0] } },
    );
    for ( my $i = 0 ; $i < @$networks ; $i += 2 ) {
        $tree->insert_network( $networks->[$i], $networks->[ $i + 1 ] );
    }
    my $path = "$dir/$file";
    open my $fh, '>:raw', $path or die "$path: $!\n";
    $tree->write_tree($fh);
    close $fh or die "$path: $!\n";
}

sub country { return { iso_code => $_[0] } }

# As the free country databases are made: IPv6, with IPv4 inside it.
write_db(
    'country.mmdb', 'GeoLite2-Country', 6,
    [
        '127.0.0.0/24' => { country => country('DE'), registered_country => country('DE') },
        '127.0.1.0/24' => { country => country('FR') },
        # Only where it is registered: the fallback.
        '10.0.0.0/8' => { registered_country => country('NL') },
        # Both, and they differ: where it is wins.
        '192.0.2.0/24' => { country => country('JP'), registered_country => country('US') },
    ]
);

# An IPv4-only tree, as some ASN databases are.
write_db(
    'asn.mmdb', 'GeoLite2-ASN', 4,
    [
        '127.0.0.0/16' => {
            autonomous_system_number       => 64500,
            autonomous_system_organization => 'Test Net One',
        },
        '10.1.0.0/16' => {
            autonomous_system_number       => 64501,
            autonomous_system_organization => 'Test Net Two',
        },
        # A number with no organisation.
        '192.0.2.0/25' => { autonomous_system_number => 64502 },
    ]
);

write_db(
    'city.mmdb', 'GeoIP2-City', 6,
    [
        '127.0.2.0/24' => { city => { names => { en => 'Testville' } }, country => country('IT') },
    ]
);

# Disagrees with country.mmdb and asn.mmdb, and knows some networks they do not.
write_db(
    'other-country.mmdb', 'DBIP-Country-Lite', 6,
    [
        '127.0.0.0/24' => { country => country('AT') },
        '127.0.3.0/24' => { country => country('ES') },
    ]
);
write_db(
    'other-asn.mmdb', 'DBIP-ASN-Lite (compat=GeoLite2-ASN)', 6,
    [
        '127.0.0.0/16' => {
            autonomous_system_number       => 64510,
            autonomous_system_organization => 'Other Net',
        },
        '192.0.2.0/24' => {
            autonomous_system_number       => 64511,
            autonomous_system_organization => 'Other Documentation Net',
        },
    ]
);

# Every field there, none in the type the readers take.
write_db(
    'odd-types.mmdb', 'Test-Country-ASN', 6,
    [
        '127.0.0.0/24' => {
            country                        => { iso_code => 49 },
            autonomous_system_number       => '64500',
            autonomous_system_organization => 7,
        },
    ],
    \%odd_types
);

# A MaxMind-format database of something else.
write_db( 'anonymous.mmdb', 'GeoIP2-Anonymous-IP', 6,
    [ '127.0.0.0/24' => { is_anonymous => 1 } ] );

# Values no reader should take as they are: markup for a country, controls in an organisation,
# numbers no network has, a name too long to show; beside one good record.
write_db(
    'hostile.mmdb', 'Test-Hostile-Country-ASN', 6,
    [
        '127.0.0.0/24' => {
            country                        => country('<b>x</b>'),
            autonomous_system_number       => 64520,
            autonomous_system_organization => "Evil\tNet\r\n\x1b[31mOne\x7f\x{85}!",
        },
        '127.0.1.0/24' => {
            country                        => country('SE'),
            autonomous_system_number       => 64521,
            autonomous_system_organization => 'Good Net',
        },
        '127.0.2.0/24' => {
            country                        => country('no'),
            autonomous_system_number       => 0,
            autonomous_system_organization => 'Zero Net',
        },
        '127.0.3.0/24' => {
            country                        => country("D\x{c9}"),
            registered_country             => country('FI'),
            autonomous_system_number       => 4294967295,
            autonomous_system_organization => 'Reserved Net',
        },
        '127.0.4.0/24' => {
            country                        => country('D'),
            autonomous_system_number       => 64523,
            autonomous_system_organization => "\x{20ac}" x 100,
        },
    ]
);
